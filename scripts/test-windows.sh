#!/usr/bin/env bash
# Builds the Windows half of the engine (the core library over platform/win32, utilities.dll,
# liveupdate-tool.exe and the suites) with mingw-w64 into build-win64/ and runs the suites under
# Wine, in a Wine prefix private to that folder. Needs no display. Exits non-zero when anything
# fails. The first run on a machine also builds libcurl, TinyXML, minizip and libbz2 for Windows
# from Debian's sources (install-deps.sh --windows: a few minutes, then cached in
# ~/.cache/liveupdate).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$here/build-win64}

bash "$here/scripts/install-deps.sh" --windows
cmake -S "$here/cmake/windows" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2

# ctest gives each suite the private prefix (build-win64/wineprefix, created by its first
# test "wine_prefix"), WINEDEBUG=-all, WINEDLLOVERRIDES="mscoree,mshtml=" (no Mono or Gecko
# installer dialogs) and an empty DISPLAY: nothing needs a display.
# The prefix's Wine server (and its service processes) is ended with the run.
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
trap 'WINEPREFIX="$build/wineprefix" "$wineserver" -k 2>/dev/null || true' EXIT
cd "$build"
ctest --output-on-failure -j2 --timeout 300
