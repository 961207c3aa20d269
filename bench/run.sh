#!/usr/bin/env bash
# Start-up and resting cost of the agent next to a bare GTK + WebKitGTK window, and what tracking costs next to
# Debian's workrave: builds the release program, the floor program and the fake service, then measures them
# under Xvfb with a temporary HOME, a private session bus and an unlocked gnome-keyring. Prints one table and
# writes the figures as JSON.
#
#   bench/run.sh [--runs N] [--settle SECONDS] [--rest SECONDS] [--no-callgrind] [--out PATH]
#                [--rest-only] [--hidden-only] [--signed-out] [--agent-env NAME=VALUE ...]
#                [--tracking SECONDS (default 300; 0 leaves the tracking phase out)] [--tracking-only]
#                [--tracking-browser chromium|firefox-esr]
#
# CPU at rest is every thread's exact run time (schedstat, nanoseconds; threads that start and end inside the
# window included) and wake-ups are voluntary context switches, per thread, for the agent and the floor in
# the same run. The tracking phase measures the agent hidden with no session, then with a session the web app
# opened, each window beside workrave at rest; then its window shown on the home view at rest and while
# tracking, each beside the floor's bare window shown. Not part of ./test.sh: it takes about twenty minutes and its
# figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

release=build/release
bench_dev=build/bench-dev
out="$release/bench/results.json"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

# The release program, and the fake service (test support) from the same tree.
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_DEV_BUILD=OFF >/dev/null
cmake --build "$release" -j4 --target orvane-agent orvane-fake-service orvane-screenshot-bench orvane-x-window
# The page's first paint is read through WebKitWebDriver, which only a development build lets in
# (--automation): the same sources, optimised alike.
cmake -S . -B "$bench_dev" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_DEV_BUILD=ON -DORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$bench_dev" -j4 --target orvane-agent

mkdir -p "$release/bench"
# shellcheck disable=SC2046
gcc -O2 -g -o "$release/bench/orvane-bench-floor" bench/floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

screenshot="$(bench/screenshot.sh "$release/orvane-screenshot-bench")"

tests/support/with-keyring.sh python3 bench/measure.py \
  --agent "$release/src/orvane-agent" --dev-agent "$bench_dev/src/orvane-agent" \
  --floor "$release/bench/orvane-bench-floor" --fake "$release/tests/orvane-fake-service" \
  --x-window "$release/tests/orvane-x-window" --screenshot-bench "$release/orvane-screenshot-bench" \
  --out "$out" "${args[@]+"${args[@]}"}"

# The screenshot figures join the others.
python3 - "$out" "$screenshot" <<'PY'
import json, sys
path, shot = sys.argv[1], json.loads(sys.argv[2])
with open(path) as f:
    results = json.load(f)
results["screenshot"] = shot
with open(path, "w") as f:
    json.dump(results, f, indent=2)
print(f"screenshot pipeline {shot['width']}x{shot['height']} -> {shot['scaled_width']}x{shot['scaled_height']}: "
      f"median {shot['pipeline_ms_median']} ms, tjbench {shot['tjbench_ms']} ms, ratio {shot['ratio_to_tjbench']} "
      f"(goal <= 3); peak growth {shot['peak_growth_per_frame']} x the frame (goal <= 2)")
PY
