#!/usr/bin/env bash
# Builds the development build and runs the agent. Without a display it starts Xvfb on :77 for it. Without
# service URLs in the environment (OV_API_URL, OV_WEB_URL, OV_AUTH_URL) it starts the fake service with demo
# data on 127.0.0.1 and points the agent at it.
set -euo pipefail
cd "$(dirname "$0")"

build=build/dev
cmake -S . -B "$build" -G Ninja -DORVANE_DEV_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

children=()
cleanup() {
  for pid in "${children[@]+"${children[@]}"}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  children+=($!)
  export DISPLAY=:77
  echo "No display: the agent runs on Xvfb $DISPLAY" >&2
fi

if [ -z "${OV_API_URL:-}${OV_WEB_URL:-}${OV_AUTH_URL:-}" ]; then
  url_file="$build/fake-service.url"
  rm -f "$url_file"
  "$build/tests/orvane-fake-service" --url-file "$url_file" >"$build/fake-service.log" 2>&1 &
  children+=($!)
  for _ in $(seq 100); do [ -s "$url_file" ] && break; sleep 0.1; done
  if [ ! -s "$url_file" ]; then
    echo "The fake service did not start; see $build/fake-service.log" >&2
    exit 1
  fi
  url="$(cat "$url_file")"
  export OV_API_URL="$url" OV_WEB_URL="$url" OV_AUTH_URL="$url" OV_IDENTITY_URL="$url"
  export OV_UPDATE_URL="${OV_UPDATE_URL:-$url}"
  # The fake service is on loopback: never through a proxy from the environment.
  export NO_PROXY="${NO_PROXY:+$NO_PROXY,}127.0.0.1,localhost" no_proxy="${no_proxy:+$no_proxy,}127.0.0.1,localhost"
  echo "Fake service: $url (demo member demo@orvane.test / orvane-demo; requests in $build/fake-service.log)" >&2
fi

export OV_DEV_DIR="${OV_DEV_DIR:-$PWD/src}"
echo "Log: ${HOME}/.orvane/agent.log" >&2
"$build/src/orvane-agent"
