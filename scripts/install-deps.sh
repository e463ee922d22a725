#!/usr/bin/env bash
# Installs the Debian packages liveUpdate builds, tests and runs its demo with.
# Quick when everything is present: apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools
  libcurl4-openssl-dev libssl-dev zlib1g-dev libbz2-dev
  libtinyxml-dev libsimpleini-dev
  libboost-dev libboost-thread-dev libboost-date-time-dev
  libminizip-dev nlohmann-json3-dev libcpp-httplib-dev libdivsufsort-dev
  libgtest-dev libgmock-dev
  openssl xvfb xauth xdotool imagemagick
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
