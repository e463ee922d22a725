#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the test suites. On a machine where
# install-deps.sh ran, every test must run: a skipped or disabled test fails the run.
# With --sanitize=address or --sanitize=thread: the sanitizer run of scripts/test-sanitized.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
case "${1:-}" in
  --sanitize=*) exec bash "$here/scripts/test-sanitized.sh" "${1#--sanitize=}" ;;
  "") ;;
  *) echo "usage: $0 [--sanitize=address|--sanitize=thread]" >&2; exit 2 ;;
esac

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2
cd "$build"
# GoogleTest's GTEST_SKIP reaches ctest as "Skipped" (gtest_discover_tests sets the skip pattern),
# DISABLED_ tests as "Disabled"; ctest lists both under "The following tests did not run:".
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
ctest --output-on-failure -j2 --timeout 300 2>&1 | tee "$output" || status=$?
if grep -q 'The following tests did not run' "$output"; then
  echo "test.sh: tests were skipped or disabled; every test must run here:" >&2
  sed -n '/The following tests did not run/,/^$/p' "$output" >&2
  exit 1
fi
exit "$status"
