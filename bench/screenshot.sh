#!/usr/bin/env bash
# The screenshot pipeline beside libjpeg-turbo's own encoder, on a 2560 × 1600 Xvfb showing a fixed picture:
# the pipeline's median time (capture, scale, encode, Base64) divided by tjbench's time to compress the same
# scaled 1280 × 800 frame (4:4:4, quality 72), and one screenshot's peak resident growth divided by the frame's
# size. Prints one JSON object.
#
#   bench/screenshot.sh BENCH_PROGRAM [RUNS]
set -euo pipefail
program="$1"
runs="${2:-20}"
work="$(mktemp -d)"
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

pipeline="$("$program" "$runs" "$work/frame.ppm")"
# tjbench prints Mpixels a second; its compression time of one frame is pixels / rate.
rate="$(tjbench "$work/frame.ppm" 72 -subsamp 444 -quiet | awk '$3 == "4:4:4" { print $7; exit }')"
python3 - "$pipeline" "$rate" <<'PY'
import json, sys
figures = json.loads(sys.argv[1])
rate = float(sys.argv[2])
tj_ms = figures["scaled_width"] * figures["scaled_height"] / (rate * 1e6) * 1000
figures["tjbench_ms"] = round(tj_ms, 3)
figures["ratio_to_tjbench"] = round(figures["pipeline_ms_median"] / tj_ms, 2)
print(json.dumps(figures))
PY
