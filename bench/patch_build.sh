#!/usr/bin/env bash
# Patch building: `liveupdate-tool bsdiff` against Debian's `bsdiff` on the same inputs.
# Not a test: prints sizes, median times and the ratios ours/reference, and never fails a build.
#
#   bench/patch_build.sh [BUILD_DIR]      (default: build)
#   SIZE_MB=64 RUNS=3 bench/patch_build.sh build
#   SIZE_MB=256 WINDOW_MB=64 RUNS=1 bench/patch_build.sh build
#
# With WINDOW_MB, our patch is also built window by window (`bsdiff --window`) on the same pair
# and its size is set against our whole-file patch (goal: at most 1.5 times its size).
# PAIR=large takes bench/gen_inputs.py's large pair instead (2 % of the bytes changed and a
# 4 MiB insertion): SIZE_MB=256 WINDOW_MB=64 PAIR=large RUNS=1 bench/patch_build.sh build
#
# Inputs are made by a seeded generator: a binary of SIZE_MB MiB (program-like records mixed
# with incompressible blocks) and a new version with realistic edits (scattered byte changes,
# shifted addresses in a region, insertions, a deletion and a moved block). Every patch is
# checked with the other side's patcher before it counts.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$root/$build"
tool="$build/bin/liveupdate-tool"
size_mb="${SIZE_MB:-64}"
runs="${RUNS:-3}"
window_mb="${WINDOW_MB:-}"

for program in bsdiff bspatch python3; do
  command -v "$program" >/dev/null || { echo "needs $program (apt-get install bsdiff python3)"; exit 0; }
done
[ -x "$tool" ] || { echo "build liveupdate-tool first: $tool"; exit 0; }

work="$(mktemp -d "${TMPDIR:-/tmp}/patch-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [ "${PAIR:-}" = large ]; then
  python3 "$root/bench/gen_inputs.py" large "$work/old" "$work/new" "$size_mb"
else
python3 - "$work" "$size_mb" <<'PY'
import random, sys
work, size = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(20240501)
parts = []
total = 0
while total < size:
    if rng.random() < 0.7:   # program-like records: opcodes, small numbers, addresses
        n = rng.randint(2000, 20000)
        block = bytearray()
        base = rng.randint(0, 1 << 24)
        while len(block) < n:
            block += bytes([0x48, 0x8b, rng.choice((0x45, 0x4d, 0x55)), rng.randint(0, 15) * 8])
            block += (base + rng.randint(0, 4096)).to_bytes(4, "little")
            if rng.random() < 0.2:
                block += b"call_%d\0" % rng.randint(0, 500)
    else:                      # incompressible data (resources, compressed assets)
        block = bytearray(rng.getrandbits(8) for _ in range(rng.randint(1000, 30000)))
    parts.append(bytes(block))
    total += len(block)
old = bytearray(b"".join(parts)[:size])
new = bytearray(old)
for _ in range(size // 20000):                         # scattered byte edits
    i = rng.randrange(len(new)); new[i] = rng.getrandbits(8)
start = rng.randrange(len(new) // 2)                   # a region whose addresses moved by 0x40
for i in range(start, min(len(new) - 8, start + size // 16), 4096):
    value = int.from_bytes(new[i:i + 4], "little")
    new[i:i + 4] = ((value + 0x40) & 0xffffffff).to_bytes(4, "little")
for _ in range(20):                                    # insertions of fresh code
    i = rng.randrange(len(new))
    new[i:i] = bytes(rng.getrandbits(8) for _ in range(rng.randint(100, 5000)))
i = rng.randrange(len(new) - 100000); del new[i:i + 50000]      # a deletion
i = rng.randrange(len(new) - 300000); block = new[i:i + 200000]  # a moved block
del new[i:i + 200000]; new[rng.randrange(len(new)):0] = block
open(work + "/old", "wb").write(old)
open(work + "/new", "wb").write(new)
PY
fi

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=() theirs=()
for ((run = 1; run <= runs; run++)); do
  ours+=("$(seconds "$tool" bsdiff "$work/old" "$work/new" "$work/ours.patch")")
  theirs+=("$(seconds bsdiff "$work/old" "$work/new" "$work/theirs.patch")")
done

bspatch "$work/old" "$work/check1" "$work/ours.patch"
"$tool" bspatch "$work/old" "$work/check2" "$work/theirs.patch" >/dev/null
cmp -s "$work/check1" "$work/new" && cmp -s "$work/check2" "$work/new" || { echo "a patch did not rebuild the file"; exit 1; }

if [ -n "$window_mb" ]; then
  windowed_time=$(seconds "$tool" bsdiff "$work/old" "$work/new" "$work/windowed.patch" --window "$window_mb")
  bspatch "$work/old" "$work/check3" "$work/windowed.patch"
  cmp -s "$work/check3" "$work/new" || { echo "the windowed patch did not rebuild the file"; exit 1; }
fi

our_time=$(printf '%s\n' "${ours[@]}" | median)
their_time=$(printf '%s\n' "${theirs[@]}" | median)
our_size=$(stat -c %s "$work/ours.patch")
their_size=$(stat -c %s "$work/theirs.patch")
echo "input: $(stat -c %s "$work/old") -> $(stat -c %s "$work/new") bytes, $runs run(s) each"
printf 'patch size  ours %10d  bsdiff %10d  ratio %.4f (goal <= 1.0)\n' "$our_size" "$their_size" \
  "$(echo "$our_size / $their_size" | bc -l)"
printf 'build time  ours %9.2fs  bsdiff %9.2fs  ratio %.3f  (goal <= 1.0)\n' "$our_time" "$their_time" \
  "$(echo "$our_time / $their_time" | bc -l)"
if [ -n "$window_mb" ]; then
  windowed_size=$(stat -c %s "$work/windowed.patch")
  printf 'windowed    %d MiB windows %10d  whole %10d  ratio %.4f (goal <= 1.5), %.2fs\n' \
    "$window_mb" "$windowed_size" "$our_size" "$(echo "$windowed_size / $our_size" | bc -l)" \
    "$windowed_time"
fi
