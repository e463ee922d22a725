#!/usr/bin/env bash
# skin_preview_test.sh WINE SKIN_PREVIEW_EXE OUT_FOLDER: draws the skin preview of each skin at
# 96 and 144 dpi under Wine and keeps the pictures in OUT_FOLDER. Each picture must have the
# frame's size, differ from every other, and at 96 dpi the dialog must be as large as the Linux
# build draws it on the same screen: the Windows platform, its fonts and its style may not
# change the layout.
set -euo pipefail
wine=$1 preview=$2 out=$3
mkdir -p "$out"
rm -f "$out"/skin-*.png
# The Linux build's dialog at 96 dpi on a 1280x1024 screen; a pixel either way for the fonts'
# rounding.
linux_width=800 linux_height=860

fail=0
for skin in white dark blue vip; do
  for dpi in 96 144; do
    shot=$out/skin-$skin-$dpi.png
    line=$("$wine" "$preview" --skin "$skin" --dpi "$dpi" --screenshot "Z:${shot//\//\\}" | tr -d '\r')
    echo "$line"
    [[ $line =~ frame\ ([0-9]+)x([0-9]+),\ dialog\ at\ [0-9]+,[0-9]+\ size\ ([0-9]+)x([0-9]+) ]] || {
      echo "FAIL $skin $dpi: no geometry in the preview's output"; fail=1; continue; }
    frame="${BASH_REMATCH[1]}x${BASH_REMATCH[2]}"
    width=${BASH_REMATCH[3]} height=${BASH_REMATCH[4]}
    size=$(identify -format '%wx%h' "$shot" 2>/dev/null || echo none)
    if [ "$size" != "$frame" ]; then
      echo "FAIL $skin $dpi: picture $size, frame $frame"; fail=1
    fi
    if [ "$dpi" = 96 ] && { [ "$width" != "$linux_width" ] || [ $((height - linux_height)) -gt 1 ] ||
                            [ $((linux_height - height)) -gt 1 ]; }; then
      echo "FAIL $skin $dpi: dialog ${width}x$height, on Linux ${linux_width}x$linux_height"; fail=1
    fi
  done
done
# No two pictures alike: each skin and each density drew something of its own.
if [ "$(md5sum "$out"/skin-*.png | cut -d' ' -f1 | sort -u | wc -l)" != 8 ]; then
  echo "FAIL: two of the pictures are the same"; md5sum "$out"/skin-*.png; fail=1
fi
exit $fail
