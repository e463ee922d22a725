#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the test suites.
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
ctest --output-on-failure -j2 --timeout 300
