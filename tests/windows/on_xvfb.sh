#!/usr/bin/env bash
# on_xvfb.sh COMMAND...: runs COMMAND (a Windows program under Wine) on an Xvfb display of its
# own, 1280x1024 at 96 dpi, and waits until the prefix's Wine server has ended before the display
# goes. Wine's desktop belongs to the display its server started with, so every program of a
# prefix that draws must start and end its server on one display; the suites that use this
# share a lock in ctest for that reason.
set -uo pipefail
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

for display in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
Xvfb ":$display" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.05
done
export DISPLAY=:$display
"$@"
status=$?
"$wineserver" -w
exit "$status"
