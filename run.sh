#!/usr/bin/env bash
# Builds the development build and runs the agent. Without a display it starts Xvfb on :77 for it.
set -euo pipefail
cd "$(dirname "$0")"

build=build/dev
cmake -S . -B "$build" -G Ninja -DORVANE_DEV_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  trap 'kill $! 2>/dev/null || true' EXIT
  export DISPLAY=:77
  echo "No display: the agent runs on Xvfb $DISPLAY" >&2
fi

export OV_DEV_DIR="${OV_DEV_DIR:-$PWD/src}"
echo "Log: ${HOME}/.orvane/agent.log" >&2
"$build/src/orvane-agent"
