#!/usr/bin/env bash
# Builds the libFuzzer harnesses in the sanitizer build (tests/sanitize-build.sh; build/sanitize unless BUILD
# names another) and runs each for a fixed time, starting from the committed corpora in tests/fuzz/corpus. New
# inputs go to BUILD/fuzz-corpus (never into the source tree), findings to BUILD/fuzz-findings/NAME/ with the
# fuzzer's output in BUILD/fuzz-findings/NAME.log.
#
#   tests/fuzz/run.sh [--seconds N] [--jobs N] [--build BUILD] [NAME...]
#
# NAME is a harness without "_fuzzer" (service_answer, auth_server, ...); all of them by default. Exits
# non-zero when a harness found a crash, a sanitizer report, a broken property or a hang.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
seconds=20
jobs=1
build="$here/../../build/sanitize"
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -*) echo "usage: $0 [--seconds N] [--jobs N] [--build BUILD] [NAME...]" >&2; exit 2 ;;
    *) break ;;
  esac
done
"$here/../sanitize-build.sh" "$build" orvane_fuzzers
build="$(cd "$build" && pwd)"
names=("$@")
((${#names[@]})) || names=(service_answer auth_server queue_line progress_file preferences keychain_payload live_message)

# The service answers are served by a thread of the harness that frees its buffers after an input has
# returned: a leak check after each input would stop the world every time, and could not tell them from
# leaks. They take milliseconds each, where the entropic schedule's bookkeeping cost more than a third of the
# time. The server's limits (16 KiB of head) need longer inputs than the default 4 KiB, from the start.
declare -A options=(
  [service_answer]="-detect_leaks=0 -entropic=0"
  [auth_server]="-max_len=20480 -len_control=0"
)

run_one() {
  local name="$1" binary="$build/tests/fuzz/${1}_fuzzer"
  local work="$build/fuzz-corpus/$name" findings="$build/fuzz-findings/$name"
  [ -x "$binary" ] || { echo "$name: no harness at $binary" >&2; return 1; }
  mkdir -p "$work" "$findings"
  # shellcheck disable=SC2086
  if "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" ${options[$name]:-} "$work" "$here/corpus/$name" \
      >"$findings.log" 2>&1; then
    echo "$name: $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$findings.log" | grep -Eo '[0-9]+$') inputs in ${seconds} s, $(grep -Eo 'cov: [0-9]+' "$findings.log" | tail -1), nothing found"
  else
    echo "$name: FOUND A FAULT (output: $findings.log)"
    grep -E 'ERROR:|SUMMARY:|property broken|runtime error|Test unit written|==[0-9]+== ' "$findings.log" | head -20
    echo "  reproduce: $binary $findings/<the file named above>"
    return 1
  fi
}

failed=0
running=0
pids=()
for name in "${names[@]}"; do
  run_one "$name" &
  pids+=($!)
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
