#!/usr/bin/env bash
# Configures (on the first run) and builds the sanitizer build that tests/run-sanitized.sh and
# tests/fuzz/run.sh share: clang, AddressSanitizer and UndefinedBehaviorSanitizer (cmake/sanitizers.cmake),
# the unit tests and the libFuzzer harnesses, no end-to-end tests.
#
#   tests/sanitize-build.sh BUILD [TARGET...]
set -euo pipefail
build="$1"
shift
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$(dirname "$0")/.." -B "$build" -G Ninja -DORVANE_DEV_BUILD=ON \
    -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON -DORVANE_E2E_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" "${targets[@]}"
