#!/usr/bin/env bash
# Fetches and unpacks a Debian source package of this machine's release, for the Windows builds
# (scripts/build-win-deps.sh, scripts/build-qt-windows.sh), without touching the machine's own
# apt configuration: the deb-src sources list, the package lists and the lock live in a state
# folder of this script's own (~/.cache/liveupdate/apt-source), handed to apt with
# Dir::Etc::sourcelist / Dir::Etc::sourceparts / Dir::State::lists / Dir::Cache.
#
# What is checked is what apt checks: the suite's InRelease against Debian's archive keyring,
# the Sources index against InRelease, the .dsc and every file it lists against the index's
# SHA-256 sums; dpkg-source then checks the files against the .dsc while unpacking.
#
# Usage (a library: source it, then call the functions):
#   debian_source_version PACKAGE        prints the version apt-get source would fetch
#                                        (without the epoch, as in the file names)
#   debian_source_unpack PACKAGE DEST    fetches it into DEST/PACKAGE_VERSION/ and prints the
#                                        unpacked folder; one unpacked before is reused as it is
# LU_DEBIAN_MIRROR and LU_DEBIAN_SECURITY_MIRROR name other mirrors of the same archive.

lu_apt_state=${LU_APT_STATE:-${XDG_CACHE_HOME:-$HOME/.cache}/liveupdate/apt-source}
# The lists are refreshed when older than this (seconds): a day, so security updates of the
# source packages are picked up without an index download on every build.
lu_apt_max_age=86400

lu_apt() {
  # As root apt hands downloads to its _apt sandbox user, which cannot write below root's home;
  # the downloads are checked by hash either way.
  local sandbox=()
  if [ "$(id -u)" -eq 0 ]; then sandbox=(-o APT::Sandbox::User=root); fi
  "$@" -q \
    -o Dir::Etc::sourcelist="$lu_apt_state/sources.list" \
    -o Dir::Etc::sourceparts=- \
    -o Dir::State::lists="$lu_apt_state/lists" \
    -o Dir::Cache="$lu_apt_state/cache" \
    -o Dir::Cache::archives="$lu_apt_state/cache/archives" \
    "${sandbox[@]}"
}

lu_apt_prepare() {
  local codename mirror security keyring list
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ]; then
    echo "debian-source: no VERSION_CODENAME in /etc/os-release" >&2
    return 1
  fi
  mirror=${LU_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  security=${LU_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$lu_apt_state/lists/partial" "$lu_apt_state/cache/archives/partial"
  list="deb-src [signed-by=$keyring] $mirror $codename main
deb-src [signed-by=$keyring] $mirror $codename-updates main
deb-src [signed-by=$keyring] $security $codename-security main"
  if [ ! -f "$lu_apt_state/sources.list" ] || [ "$(cat "$lu_apt_state/sources.list")" != "$list" ]; then
    printf '%s\n' "$list" >"$lu_apt_state/sources.list"
    rm -f "$lu_apt_state/updated"
  fi
  local stamp="$lu_apt_state/updated"
  if [ ! -f "$stamp" ] || [ $(($(date +%s) - $(stat -c %Y "$stamp"))) -gt $lu_apt_max_age ]; then
    echo "debian-source: refreshing the source lists ($codename)" >&2
    if lu_apt apt-get update >&2; then
      touch "$stamp"
    elif [ -f "$stamp" ]; then
      echo "debian-source: the source lists could not be refreshed; using the older ones" >&2
    else
      echo "debian-source: the source lists could not be fetched" >&2
      return 1
    fi
  fi
}

debian_source_version() {
  lu_apt_prepare || return 1
  # The version apt-get source chooses, read from the name of the .dsc it would fetch.
  local dsc
  dsc=$(lu_apt apt-get source --print-uris "$1" | awk '$2 ~ /\.dsc$/ {print $2; exit}')
  [ -n "$dsc" ] || return 1
  dsc=${dsc%.dsc}
  echo "${dsc#*_}"
}

debian_source_unpack() {
  local package=$1 dest=$2 version upstream work folder
  version=$(debian_source_version "$package") || {
    echo "debian-source: no source package $package" >&2
    return 1
  }
  upstream=${version%-*}
  # One folder per Debian version: a security update keeps the upstream version.
  work="$dest/${package}_$version"
  folder="$work/$package-$upstream"
  if [ -f "$folder/.lu-unpacked" ]; then
    echo "$folder"
    return 0
  fi
  rm -rf "$work"
  mkdir -p "$work"
  echo "debian-source: fetching $package $version" >&2
  (cd "$work" && lu_apt apt-get source "$package" >&2) || return 1
  [ -d "$folder" ] || {
    echo "debian-source: $package did not unpack into $folder" >&2
    return 1
  }
  # The unpacked tree is what is kept; the archives were checked and are no longer needed.
  find "$work" -maxdepth 1 -type f -delete
  touch "$folder/.lu-unpacked"
  echo "$folder"
}
