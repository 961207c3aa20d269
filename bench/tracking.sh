#!/usr/bin/env bash
# What a running session costs the page: the WebKit web process's CPU time over 60 s with a session running
# and the home view shown, divided by the same with no session, in one run of the agent. Uses the development
# build (build/dev, for --automation) and its fake service.
#
#   bench/tracking.sh [--window SECONDS] [--settle SECONDS] [--out PATH]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/dev
cmake -S . -B "$build" -G Ninja -DORVANE_DEV_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orvane-agent orvane-fake-service
mkdir -p "$build/bench"

exec tests/support/with-keyring.sh python3 bench/tracking_cpu.py \
  --dev-agent "$build/src/orvane-agent" --fake "$build/tests/orvane-fake-service" \
  --out "$build/bench/tracking.json" "$@"
