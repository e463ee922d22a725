#!/usr/bin/env bash
# Package formats against the reference tools, in one run:
#   liveupdate-tool bspatch  vs  bspatch (bsdiff package)   goal ratio <= 0.5
#   liveupdate-tool unzip    vs  unzip -o -q (Info-ZIP)     goal ratio <= 0.6
#     the same on many small files (1,000 files, 100 MiB)   goal ratio <= 0.5
#   liveupdate-tool md5      vs  md5sum                     goal ratio <= 1.0
# Inputs come from bench/gen_inputs.py (seeded) and are kept in $BENCH_DIR between runs.
# Each pair runs alternately $RUNS times; medians and the ratio ours/reference are printed.
# Outputs are checked against the expected bytes. A benchmark, never a test: it fails no build.
# PAIRS picks the pairs to run (default "bspatch unzip smallfiles md5"), e.g. PAIRS=bspatch RUNS=3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/liveupdate-bench}
runs=${RUNS:-5}
pairs=" ${PAIRS:-bspatch unzip smallfiles md5} "
tool=$build/bin/liveupdate-tool

need=()
for cmd in bsdiff:bsdiff bspatch:bsdiff zip:zip unzip:unzip; do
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
  echo "generating inputs in $work (once)..."
  rm -rf files && mkdir files
  python3 "$here/bench/gen_inputs.py" binary old.bin new.bin 64
  python3 "$here/bench/gen_inputs.py" package files 2000 300
  bsdiff old.bin new.bin bench.patch
  (cd files && zip -q -r ../package.zip .)
  touch inputs.done
fi
if [ ! -f small.done ]; then
  echo "generating the many-small-files archive in $work (once)..."
  rm -rf small && mkdir small
  python3 "$here/bench/gen_inputs.py" package small 1000 100
  rm -f small.zip && (cd small && zip -q -r ../small.zip .)
  touch small.done
fi

now() { date +%s%N; }
# time_ms COMMAND...: wall time in milliseconds, output discarded.
time_ms() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

report() {  # name goal ours... -- reference...
  local name=$1 goal=$2; shift 2
  local ours=() ref=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done; shift
  ref=("$@")
  local mo mr
  mo=$(median "${ours[@]}"); mr=$(median "${ref[@]}")
  printf '%-10s ours %6d ms   reference %6d ms   ratio %s   (goal <= %s)\n' "$name" "$mo" "$mr" \
    "$(awk -v a="$mo" -v b="$mr" 'BEGIN {printf "%.2f", a / b}')" "$goal"
}

wanted() { [[ $pairs == *" $1 "* ]]; }

# bspatch: the new file does not exist before a run.
if wanted bspatch; then
ours=(); ref=()
for _ in $(seq "$runs"); do
  rm -f ours.bin ref.bin
  ours+=("$(time_ms "$tool" bspatch old.bin ours.bin bench.patch)")
  ref+=("$(time_ms bspatch old.bin ref.bin bench.patch)")
done
cmp -s ours.bin new.bin || { echo "bspatch: our output differs from new.bin"; exit 1; }
report bspatch 0.5 "${ours[@]}" -- "${ref[@]}"
fi

# unzip: into an empty folder each time.
unzip_pair() {  # name goal archive files
  local ours=() ref=()
  for _ in $(seq "$runs"); do
    rm -rf out-ours out-ref && mkdir out-ours out-ref
    ours+=("$(time_ms "$tool" unzip "$3" out-ours)")
    ref+=("$(time_ms unzip -o -q "$3" -d out-ref)")
  done
  diff -r -q out-ours "$4" >/dev/null || { echo "$1: our output differs from the files"; exit 1; }
  report "$1" "$2" "${ours[@]}" -- "${ref[@]}"
  rm -rf out-ours out-ref
}
if wanted unzip; then unzip_pair unzip 0.6 package.zip files; fi
if wanted smallfiles; then unzip_pair smallfiles 0.5 small.zip small; fi

# md5 of the package.
if wanted md5; then
ours=(); ref=()
for _ in $(seq "$runs"); do
  ours+=("$(time_ms "$tool" md5 package.zip)")
  ref+=("$(time_ms md5sum package.zip)")
done
[ "$("$tool" md5 package.zip)" = "$(md5sum package.zip | cut -d' ' -f1)" ] ||
  { echo "md5: digests differ"; exit 1; }
report md5 1.0 "${ours[@]}" -- "${ref[@]}"
fi
