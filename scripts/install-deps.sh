#!/usr/bin/env bash
# Installs the Debian packages liveUpdate builds, tests and runs its demo with.
# Quick when everything is present: apt-get update runs only when something is missing.
# --windows: also the cross compiler, Wine and GoogleTest's source for the Windows build (whose
#   suites use host programs of the Linux build: the test server and the demo's release tools),
#   then the Windows libraries built once from Debian's source packages (build-win-deps.sh).
# --windows-gui: all of --windows, then Qt for Windows built once from Debian's source
#   (build-qt-windows.sh: about an hour on two cores).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5x11extras5-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libbz2-dev
  libtinyxml-dev libsimpleini-dev
  libboost-dev libboost-thread-dev libboost-date-time-dev
  libminizip-dev nlohmann-json3-dev libcpp-httplib-dev libdivsufsort-dev
  libgtest-dev libgmock-dev
  openssl xvfb xauth xdotool imagemagick procps
  # A session bus with an accessibility bus on it: the dialog's announcements as the AT-SPI
  # bridge receives them.
  dbus-daemon at-spi2-core
  # setpriv (a test plays the user who asked for the update) and prlimit (resource limits).
  util-linux
  # Tools the suites compare against: patches made by Debian's bsdiff, archives made by zip,
  # content lists checked by sha256sum.
  bsdiff zip coreutils
  # The one font the demo draws its pictures with (named by path, so ImageMagick needs no
  # default font) and the dialog's widgets fall back to.
  fonts-dejavu-core
  # The fuzz targets: clang with its sanitizer and libFuzzer runtimes.
  clang libclang-rt-14-dev
)
mode=${1:-}
if [ "$mode" = "--windows" ] || [ "$mode" = "--windows-gui" ]; then
  # The POSIX-threads mingw-w64 compiler (std::thread and std::mutex), the 64-bit Wine loader
  # with its wrapper on PATH, GoogleTest's source to build for Windows, and osslsigncode for
  # the Authenticode test fixtures (signed with the openssl of the list above); SimpleIni's
  # header for the settings.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest osslsigncode
    libsimpleini-dev
    # Wine's TLS (Schannel) is GnuTLS, which Wine only recommends.
    libgnutls30
    # zlib for Windows; apt-get source's unpacking, make and the host compiler (Qt builds its
    # own tools for the build machine) for the libraries built from Debian's sources.
    libz-mingw-w64-dev dpkg-dev xz-utils make g++ perl
    # The servers the Windows suites fetch from.
    python3)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

case "$mode" in
  --windows) bash "$here/build-win-deps.sh" ;;
  --windows-gui) bash "$here/build-win-deps.sh" && bash "$here/build-qt-windows.sh" ;;
esac
