#!/usr/bin/env bash
# Builds the Windows half of the engine (the core library over platform/win32, utilities.dll,
# liveupdate-tool.exe and the suites) with mingw-w64 into build-win64/ and runs the suites under
# Wine, in a Wine prefix private to that folder. Exits non-zero when anything fails. When Qt for
# Windows is built (--gui builds it first), also the dialog's window framework, its suites and
# the skin preview and the demo journey (against the Linux build's liveupdate-tool as its server,
# built first when missing), each on an Xvfb display of its own. The first run on a machine also builds
# libcurl, TinyXML, minizip and libbz2 for Windows from Debian's sources (install-deps.sh
# --windows: a few minutes, then cached in ~/.cache/liveupdate).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$here/build-win64}

gui=0
case "${1:-}" in
  --gui) gui=1 ;;
  "") ;;
  *) echo "usage: $0 [--gui]" >&2; exit 2 ;;
esac

if [ "$gui" = 1 ]; then
  bash "$here/scripts/install-deps.sh" --windows-gui
else
  bash "$here/scripts/install-deps.sh" --windows
fi
# The dialog's suites need Qt for Windows: built by --gui when missing (about 25 minutes on two
# cores), used whenever it is there.
qt=""
if prefix=$(bash "$here/scripts/build-qt-windows.sh" --print-prefix 2>/dev/null | tail -n 1); then
  qt=$prefix
  echo "test-windows: with the dialog's suites (Qt in $qt)"
else
  echo "test-windows: Qt for Windows is not built, so the dialog's suites are left out" \
    "(scripts/test-windows.sh --gui builds it)"
fi
# The demo journey among them serves its release from the Linux build's liveupdate-tool.
if [ -n "$qt" ] && [ ! -x "$here/build/bin/liveupdate-tool" ]; then
  echo "test-windows: building the Linux liveupdate-tool for the demo journey's server"
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  nice -n 5 cmake --build "$here/build" -j2 --target liveupdate-tool
fi
cmake -S "$here/cmake/windows" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLU_WINDOWS_QT_PREFIX="$qt"
cmake --build "$build" -j2

# ctest gives each suite the private prefix (build-win64/wineprefix, created by its first
# test "wine_prefix"), WINEDEBUG=-all,err+heap,warn+heap (Wine's checking heap, whose reports
# fail a suite), WINEDLLOVERRIDES="mscoree,mshtml=" (no Mono or Gecko installer dialogs) and an
# empty DISPLAY: nothing needs a display.
# The prefix's Wine server (and its service processes) is ended with the run.
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
trap 'WINEPREFIX="$build/wineprefix" "$wineserver" -k 2>/dev/null || true' EXIT
cd "$build"
ctest --output-on-failure -j2 --timeout 300
