#!/usr/bin/env bash
# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, in the sanitizer build
# (tests/sanitize-build.sh; build/sanitize unless --build names another). The first report fails its test.
#
#   tests/run-sanitized.sh [--build BUILD] [CTEST ARGUMENTS...]    e.g. -R QueueTest
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/sanitize
if [ "${1:-}" = "--build" ]; then
  build="$2"
  shift 2
fi
tests/sanitize-build.sh "$build"

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE e2e "$@"
