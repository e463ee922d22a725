#!/usr/bin/env bash
# The sanitizer runs of scripts/test.sh, each in a build folder of its own:
#   address  ASan + UBSan, build-asan/: every suite (the headless demo too)
#   thread   TSan, build-tsan/: the suites with threads (diagnostic log, download engine and
#            utility library, statistics, update queue)
# Every report fails its test: memory errors and undefined behaviour end the process, leaks
# and races are reported at the end with a non-zero exit. Suppressions (third-party code only)
# are in tests/sanitizers/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?address or thread}
supp=$here/tests/sanitizers

case "$kind" in
  address)
    build=${BUILD_DIR:-$here/build-asan}
    targets=(all)
    labels=()
    ;;
  thread)
    build=${BUILD_DIR:-$here/build-tsan}
    suites=(log_test download_test download_nolib_test statistics_test liveupdate_test)
    targets=("${suites[@]}")
    labels=(-L "^($(IFS='|'; echo "${suites[*]}"))\$")
    ;;
  *) echo "unknown sanitizer: $kind (address or thread)" >&2; exit 2 ;;
esac

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIVEUPDATE_SANITIZE="$kind"
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
# Qt is not built with TSan: its own accesses (the event queue that carries a worker's signals to
# the dialog, QThread's end) are left out, ours are all checked.
export TSAN_OPTIONS=suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:ignore_noninstrumented_modules=1
cd "$build"
ctest --output-on-failure -j2 --timeout 600 "${labels[@]}"
