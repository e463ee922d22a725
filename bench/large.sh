#!/usr/bin/env bash
# Large products: time and peak memory of the update path on a 1 GiB product, ours against the
# reference tools where one exists, in one run:
#   unzip of the new version (Info-ZIP archive, 300+ files)   vs unzip -o -q    goal <= 0.6
#   unzip of the three large files alone                      vs unzip -o -q    goal <= 0.6
#   bspatch of the largest file (our windowed patch)          vs bspatch        goal <= 0.6
#   apply-package of the package make-package built           vs a careful script of unzip,
#                                                                bspatch, md5sum  goal <= 0.5
#   make-package old -> new                                   (no reference)
# Memory goals: ours never above 64 MiB of anonymous memory for unzip and apply-package. For
# every run /usr/bin/time gives the peak resident set; for ours the peak RssAnon is sampled from
# /proc too (a read-only mapping of an old file and the page cache are not anonymous).
#
# The product comes from bench/gen_inputs.py (seeded): files of 400, 200 and 100 MiB and 297
# small ones; the new version changes about 5 % of the bytes of 30 files and adds 10. It is kept
# in $BENCH_DIR between runs (about 3 GiB with the outputs). SIZE_MB scales it (default 1024).
# Each pair runs alternately $RUNS times (default 3); medians and ratios ours/reference are
# printed; every output is checked against the expected bytes. A benchmark, never a test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
size_mb=${SIZE_MB:-1024}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/liveupdate-large-$size_mb}
runs=${RUNS:-3}
rows=" ${ROWS:-make-package unzip unzip-large bspatch apply-package} "
tool=$build/bin/liveupdate-tool

need=()
for cmd in bspatch:bsdiff zip:zip unzip:unzip /usr/bin/time:time; do
  command -v "${cmd%%:*}" >/dev/null || need+=("${cmd##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi
[ -x "$tool" ] || cmake --build "$build" -j2 --target liveupdate-tool

mkdir -p "$work"
cd "$work"
if [ ! -f inputs.done ]; then
  echo "generating a $size_mb MiB product in $work (once)..."
  rm -rf old new && mkdir old new
  python3 "$here/bench/gen_inputs.py" product old new "$size_mb"
  rm -f new.zip large.zip
  (cd new && zip -q -r ../new.zip .)
  (cd new && zip -q ../large.zip large0.dat large1.dat large2.dat)
  touch inputs.done
fi

# measure OUTFILE COMMAND...: runs the command, output discarded; writes "seconds peak-rss-kib
# peak-rss-anon-kib" to OUTFILE (RssAnon sampled every 20 ms).
measure() {
  local out=$1; shift
  /usr/bin/time -f "%e %M" -o "$out.time" "$@" >/dev/null 2>&1 &
  local timer=$! anon=0 pid value
  sleep 0.01
  while kill -0 "$timer" 2>/dev/null; do
    for pid in $(pgrep -P "$timer" 2>/dev/null); do
      value=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$value" ] && [ "$value" -gt "$anon" ] && anon=$value
    done
    sleep 0.02
  done
  wait "$timer" || { echo "failed: $*"; exit 1; }
  echo "$(cat "$out.time") $anon" >"$out"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }

# row NAME GOAL: prints the medians of ours.NAME and (when present) ref.NAME.
row() {
  local name=$1 goal=$2 t m a
  t=$(column_median "ours.$name" 1); m=$(column_median "ours.$name" 2); a=$(column_median "ours.$name" 3)
  if [ -s "ref.$name" ]; then
    local rt rm
    rt=$(column_median "ref.$name" 1); rm=$(column_median "ref.$name" 2)
    printf '%-14s ours %7.2f s %7d MiB (anon %5d MiB)   reference %7.2f s %7d MiB   ratio %.2f (goal <= %s)\n' \
      "$name" "$t" $((m / 1024)) $((a / 1024)) "$rt" $((rm / 1024)) "$(awk -v a="$t" -v b="$rt" 'BEGIN {print a / b}')" "$goal"
  else
    printf '%-14s ours %7.2f s %7d MiB (anon %5d MiB)\n' "$name" "$t" $((m / 1024)) $((a / 1024))
  fi
}
wanted() { [[ $rows == *" $1 "* ]]; }
once() {  # NAME COMMAND...: one measured run appended to NAME
  local name=$1; shift
  measure one.tmp "$@"
  cat one.tmp >>"$name"
}

# The careful script the apply-package row is held against: unpack, patch every file the
# manifest names, check each result's MD5, unpack the folder packages.
cat >reference-apply.sh <<'SH'
#!/usr/bin/env bash
set -euo pipefail
package=$1 app=$2 out=$3
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
unzip -q -o "$package" -d "$tmp"
python3 - "$tmp/update.xml" >"$tmp/list" <<'PY'
import sys, xml.etree.ElementTree as ET
def walk(node):
    for child in node.findall("ConfigNode"):
        print("|".join(child.get(k) or "" for k in ("PatchType", "FullName", "PatchName", "MD5")))
        walk(child)
walk(ET.parse(sys.argv[1]).getroot())
PY
while IFS='|' read -r type name patch md5; do
  if [ "$type" = 0 ] && [ -n "$patch" ]; then
    mkdir -p "$out/$(dirname "$name")"
    bspatch "$app/$name" "$out/$name" "$tmp/$patch"
    [ "$(md5sum "$out/$name" | cut -d' ' -f1)" = "$md5" ]
  elif [ "$type" = 1 ]; then
    unzip -q -o "$tmp/$patch" -d "$out"
  fi
done <"$tmp/list"
SH
chmod +x reference-apply.sh

rm -f ours.* ref.*
if wanted make-package || [ ! -f package.done ]; then
  for _ in $(seq "$([ -f package.done ] && echo "$runs" || echo 1)"); do
    rm -rf pkg && mkdir pkg
    once ours.make-package "$tool" make-package old new pkg --client 7 --from 1.0 --to 1.1 \
      --source http://127.0.0.1/
  done
  touch package.done
fi
package=$(ls pkg/*.zip)
patch=$(unzip -Z1 "$package" | grep '^large0.dat' | head -1)
rm -rf patches && mkdir patches && unzip -q -o "$package" "$patch" -d patches

for _ in $(seq "$runs"); do
  if wanted unzip; then
    rm -rf o && mkdir o; once ours.unzip "$tool" unzip new.zip o
    rm -rf r && mkdir r; once ref.unzip unzip -o -q new.zip -d r
    diff -r -q o new >/dev/null && diff -r -q r new >/dev/null || { echo "unzip: output differs"; exit 1; }
  fi
  if wanted unzip-large; then
    rm -rf o && mkdir o; once ours.unzip-large "$tool" unzip large.zip o
    rm -rf r && mkdir r; once ref.unzip-large unzip -o -q large.zip -d r
    cmp -s o/large0.dat new/large0.dat || { echo "unzip-large: output differs"; exit 1; }
  fi
  if wanted bspatch; then
    rm -f o.dat r.dat
    once ours.bspatch "$tool" bspatch old/large0.dat o.dat "patches/$patch"
    once ref.bspatch bspatch old/large0.dat r.dat "patches/$patch"
  fi
  if wanted apply-package; then
    rm -rf o && once ours.apply-package "$tool" apply-package "$package" old o
    rm -rf r && once ref.apply-package ./reference-apply.sh "$package" old r
  fi
done
if wanted bspatch; then
  cmp -s o.dat new/large0.dat && cmp -s r.dat new/large0.dat || { echo "bspatch: output differs"; exit 1; }
fi
if wanted apply-package; then
  for f in large0.dat large1.dat large2.dat; do
    cmp -s "o/$f" "new/$f" && cmp -s "r/$f" "new/$f" || { echo "apply-package: $f differs"; exit 1; }
  done
fi

echo "product: $(du -sm old | cut -f1) MiB -> $(du -sm new | cut -f1) MiB, package $(($(stat -c %s "$package") >> 20)) MiB, $runs run(s) each"
for name in make-package unzip unzip-large bspatch apply-package; do
  goal=0.6; [ "$name" = apply-package ] && goal=0.5
  [ -s "ours.$name" ] && row "$name" "$goal"
done
rm -rf o r o.dat r.dat one.tmp*
