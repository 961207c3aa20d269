#!/usr/bin/env bash
# Builds the development build and runs every test. Tests start their own Xvfb displays and talk only to
# 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")"

build=build/dev
cmake -S . -B "$build" -G Ninja -DORVANE_DEV_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE e2e
# The real program under Xvfb (each with its WebKit processes): few at a time, so a loaded machine does not
# starve their windows and buses into time-outs.
ctest --test-dir "$build" --output-on-failure -j3 --timeout 300 -L e2e

# The page: logic tests, then the built page in Debian's chromium against the stand-in bridge.
(
  cd page
  [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund
  npm test
  npm run build
  npm run test:e2e
)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (clang, build/sanitize), then the
# libFuzzer harnesses of the same build: 20 s each from the committed corpora, half the cores at once (the
# service-answer harness uses a second core for its loopback service).
tests/run-sanitized.sh
tests/fuzz/run.sh --seconds 20 --jobs "$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))"
