#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs every target:
# first its seeds (fuzz/corpus/<target>) and the inputs that once failed it
# (fuzz/regressions/<target>), then SECONDS_PER_TARGET seconds of fuzzing (default 60; 0 replays
# only). Fails on the first crash, leak, timeout, out-of-memory or sanitizer report; the input
# is kept in build-fuzz/artifacts/<target>/ and belongs in fuzz/regressions/<target>/ once fixed.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${1:-60}
shift || true

# Each target and its dictionary (fuzz/dict/).
declare -A dictionary=(
  [binary_patch_fuzzer]=binary_patch.dict
  [bzip2_decoder_fuzzer]=bzip2.dict
  [zip_extract_fuzzer]=zip.dict
  [manifest_walk_fuzzer]=manifest.dict
  [run_config_fuzzer]=run_config.dict
  [debug_options_fuzzer]=ini.dict
  [download_config_fuzzer]=download_config.dict
  [latest_version_fuzzer]=json.dict
  [update_information_fuzzer]=update_information.dict
  [recommendation_fuzzer]=json.dict
  [advertisement_fuzzer]=advertisement.dict
)
# Extra sanitizer options per target. The JSON answers: the full unwinder on every allocation,
# so that the suppression of Qt's own JSON leak (tests/sanitizers/lsan.supp) can match.
declare -A asan_extra=(
  [latest_version_fuzzer]=:fast_unwind_on_malloc=0
  [recommendation_fuzzer]=:fast_unwind_on_malloc=0
)
all=(binary_patch_fuzzer bzip2_decoder_fuzzer zip_extract_fuzzer manifest_walk_fuzzer run_config_fuzzer
     debug_options_fuzzer download_config_fuzzer latest_version_fuzzer update_information_fuzzer
     recommendation_fuzzer advertisement_fuzzer)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

bash "$here/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLIVEUPDATE_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

# Reports end the process; leaks are reported except in third-party code (the file says why).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen

for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  seeds=$here/fuzz/corpus/$target
  regressions=$here/fuzz/regressions/$target
  artifacts=$build/artifacts/$target/
  work=$build/corpus/$target
  mkdir -p "$artifacts" "$work"
  # Per input: 25 s, 2 GiB; the inputs themselves stay small, as the seeds are.
  options=(-timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=65536
           -artifact_prefix="$artifacts" -dict="$here/fuzz/dict/${dictionary[$target]}")

  target_asan="$ASAN_OPTIONS${asan_extra[$target]:-}"
  replay=("$seeds")
  [ -d "$regressions" ] && replay+=("$regressions")
  echo "== $target: replaying ${replay[*]#$here/}"
  ASAN_OPTIONS=$target_asan "$binary" "${options[@]}" -runs=0 "${replay[@]}" 2>"$build/$target.replay.log" || {
    tail -n 60 "$build/$target.replay.log"; echo "FAIL: $target on a seed or regression input"; exit 1; }

  if [ "$seconds" -gt 0 ]; then
    echo "== $target: fuzzing for $seconds s"
    ASAN_OPTIONS=$target_asan "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "$seeds" 2>"$build/$target.fuzz.log" || {
      tail -n 80 "$build/$target.fuzz.log"; echo "FAIL: $target (input kept in ${artifacts#$here/})"; exit 1; }
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ *DONE' \
      "$build/$target.fuzz.log" | tr '\n' ' '; echo
  fi
done
echo "fuzz: all ${#targets[@]} targets clean"
