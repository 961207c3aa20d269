#!/usr/bin/env bash
# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (cmake/sanitizers.cmake), built in a
# folder of their own; the end-to-end tests are not built there. The first report fails its test.
#
#   tests/run-sanitized.sh [--build BUILD] [CTEST ARGUMENTS...]    e.g. -R QueueTest
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/asan
if [ "${1:-}" = "--build" ]; then
  build="$2"
  shift 2
fi

cmake -S . -B "$build" -G Ninja -DORVANE_DEV_BUILD=ON -DORVANE_SANITIZE=ON -DORVANE_E2E_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE e2e "$@"
