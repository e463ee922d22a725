#!/usr/bin/env bash
# Builds Qt 5 (qtbase: Core, Gui, Widgets, Network, Test and the Windows platform plugin) for
# 64-bit Windows from Debian's source package, static, with the mingw-w64 compiler the Windows
# build uses, into ~/.cache/liveupdate/win64-qt/<source version>/install. About an hour on two
# cores, so it runs at the lowest CPU and I/O priority and is done once: the installed Qt is
# reused while Debian's source version stays the same.
#
# A run that is stopped part way leaves its build tree; the next run configures again only when
# the configure options changed and lets make carry on where it stopped. The file
# install/.lu-installed is written last and marks a finished Qt.
#
# The translations need lrelease, which qtbase does not contain: the .qm files do not depend on
# the platform, so the Windows build uses the host's lrelease (qttools5-dev-tools).
#
# Prints the install folder on its last line. Options:
#   --print-prefix  prints the install folder of the current source version and exits 0 when
#                   that Qt is built, 1 when not (fetches nothing but the source lists)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${LU_LOW_PRIORITY:-}" ]; then
  export LU_LOW_PRIORITY=1
  exec nice -n 19 ionice -c 3 bash "$0" "$@"
fi

# shellcheck source=debian-source.sh
. "$here/debian-source.sh"

package=qtbase-opensource-src
version=$(debian_source_version "$package")
root=${LU_WIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/liveupdate/win64-qt}/$version
prefix=$root/install
marker=$prefix/.lu-installed

if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  [ -f "$marker" ]
  exit
fi
if [ -f "$marker" ]; then
  echo "qt: Qt $version for Windows is built"
  echo "$prefix"
  exit 0
fi

# One build at a time: a second run would work in the same build tree.
mkdir -p "$root"
exec 9>"$root/.lock"
if ! flock -n 9; then
  echo "qt: another run is building Qt $version in $root" >&2
  exit 1
fi

started=$(date +%s)
elapsed() {
  local s=$(($(date +%s) - started))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}

# The mingw-w64 compiler with POSIX threads, as the rest of the Windows build uses it (a Qt and a
# program built with different thread models would link two different C++ runtimes). Qt's
# win32-g++ spec calls $CROSS_COMPILE{gcc,g++,ar,windres,...}: a folder of links gives the
# -posix compilers those plain names.
tools=$root/tools
mkdir -p "$tools"
for t in gcc g++; do
  ln -sfn "$(command -v x86_64-w64-mingw32-$t-posix)" "$tools/x86_64-w64-mingw32-$t"
done
for t in ar ranlib nm strip objcopy objdump windres; do
  ln -sfn "$(command -v x86_64-w64-mingw32-$t)" "$tools/x86_64-w64-mingw32-$t"
done

echo "qt: source $package $version"
source=$(debian_source_unpack "$package" "$root/source")

# Static release Qt without the pieces the updater has no use for. Debian's dfsg tarball lacks
# src/3rdparty/wintab, hence no tablet events. zlib, libpng, PCRE and HarfBuzz are Qt's bundled
# copies (the Debian source ships them), so nothing beyond mingw-w64 is linked.
options=(
  -prefix "$prefix"
  -opensource -confirm-license
  -xplatform win32-g++
  -device-option "CROSS_COMPILE=$tools/x86_64-w64-mingw32-"
  -static -static-runtime -release
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-fontconfig
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-libjpeg
  -no-feature-tabletevent
  -no-feature-sql -no-feature-printer -no-feature-concurrent -no-feature-xml
)

build=$root/build
mkdir -p "$build"
wanted=$(printf '%s\n' "${options[@]}")
if [ ! -f "$build/.lu-configured" ] || [ "$(cat "$build/.lu-configured")" != "$wanted" ]; then
  echo "qt: configuring (a few minutes; log: $build/configure.log)"
  if ! (cd "$build" && "$source/configure" "${options[@]}") >"$build/configure.log" 2>&1; then
    tail -n 40 "$build/configure.log" >&2
    echo "qt: configure failed after $(elapsed); log: $build/configure.log" >&2
    exit 1
  fi
  printf '%s\n' "$wanted" >"$build/.lu-configured"
  echo "qt: configured in $(elapsed)"
else
  echo "qt: configured before; carrying on with the build"
fi

# Progress every minute: the number of objects compiled so far. make's output goes to the log.
count_objects() { find "$build" -name '*.o' -o -name '*.obj' | wc -l; }
echo "qt: building (about an hour on two cores; log: $build/make.log)"
(
  while sleep 60; do echo "qt: $(count_objects) objects compiled, $(elapsed)"; done
) &
progress=$!
trap 'kill "$progress" 2>/dev/null || true' EXIT
jobs=${LU_JOBS:-2}
if ! make -C "$build" -j"$jobs" >>"$build/make.log" 2>&1; then
  tail -n 40 "$build/make.log" >&2
  echo "qt: build failed after $(elapsed); log: $build/make.log" >&2
  exit 1
fi
echo "qt: installing"
if ! make -C "$build" install >>"$build/make.log" 2>&1; then
  tail -n 40 "$build/make.log" >&2
  echo "qt: install failed; log: $build/make.log" >&2
  exit 1
fi
echo "$version" >"$marker"
# Qt builds of the versions before (folders this script made: they hold its lock file) are of
# no more use.
for old in "${root%/*}"/*/.lock; do
  [ "${old%/.lock}" = "$root" ] || rm -rf "${old%/.lock}"
done
echo "qt: Qt $version for Windows built in $(elapsed), $(count_objects) objects: $prefix"
echo "$prefix"
