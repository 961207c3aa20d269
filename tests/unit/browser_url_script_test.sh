#!/usr/bin/env bash
# The browser-address script in temporary layouts, run as the agent runs it by a copy of a program in each
# (a copy of the shell, so the script's parent process is that layout's program): it runs the reader beside
# the program, and never one that sits in another folder around the script.
# Usage: browser_url_script_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d /tmp/orvane-url-script-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

program() {  # program PATH: the stand-in agent
  mkdir -p "${1%/*}"
  cp /bin/sh "$1"
}

reader() {  # reader PATH NAME: answers with its name and the browser asked for, and leaves a mark
  mkdir -p "${1%/*}"
  printf '#!/bin/sh\ntouch %s.ran\necho "https://%s.example/$1"\n' "$1" "$2" >"$1"
  chmod 755 "$1"
}

copy_script() {  # copy_script PATH
  mkdir -p "${1%/*}"
  cp "$script" "$1"
}

# check NAME PROGRAM SCRIPT EXPECTED [READER THAT MUST NOT RUN...]
check() {
  local name=$1 agent=$2 copy=$3 expected=$4 before=$failures got
  shift 4
  for planted in "$@"; do rm -f "$planted.ran"; done
  got=$("$agent" -c '/bin/sh "$1" "" firefox-esr; echo "exit $?"' agent "$copy" 2>&1) || true
  if [ "$got" != "$expected" ]; then
    printf 'FAIL %s: answered\n%s\nexpected\n%s\n' "$name" "$got" "$expected"
    failures=$((failures + 1))
  fi
  for planted in "$@"; do
    if [ -e "$planted.ran" ]; then
      printf 'FAIL %s: ran %s\n' "$name" "$planted"
      failures=$((failures + 1))
    fi
  done
  [ "$failures" -ne "$before" ] || printf 'ok   %s\n' "$name"
}

found=$'https://beside.example/firefox-esr\nexit 0'

# The script beside the program, in a folder whose parent is shared (as /tmp is).
shared=$work/shared
program "$shared/app/orvane-agent"
copy_script "$shared/app/get-browser-url-linux.sh"
reader "$shared/orvane-browser-url" planted
check "script beside the program, no reader installed" "$shared/app/orvane-agent" \
  "$shared/app/get-browser-url-linux.sh" "exit 0" "$shared/orvane-browser-url"
reader "$shared/app/orvane-browser-url" beside
check "script beside the program" "$shared/app/orvane-agent" "$shared/app/get-browser-url-linux.sh" "$found" \
  "$shared/orvane-browser-url"
chmod 644 "$shared/app/orvane-browser-url"
check "script beside the program, reader not executable" "$shared/app/orvane-agent" \
  "$shared/app/get-browser-url-linux.sh" "exit 0" "$shared/orvane-browser-url"

# Installed: the scripts in the program folder's scripts/.
installed=$work/installed
program "$installed/app/orvane-agent"
copy_script "$installed/app/scripts/get-browser-url-linux.sh"
reader "$installed/app/orvane-browser-url" beside
reader "$installed/orvane-browser-url" planted
reader "$installed/app/scripts/orvane-browser-url" planted
check "installed layout" "$installed/app/orvane-agent" "$installed/app/scripts/get-browser-url-linux.sh" "$found" \
  "$installed/orvane-browser-url" "$installed/app/scripts/orvane-browser-url"

# A development tree: the scripts stay in the source folder, the program and the reader are in the build's.
dev=$work/dev
program "$dev/build/src/orvane-agent"
copy_script "$dev/tree/scripts/get-browser-url-linux.sh"
reader "$dev/build/src/orvane-browser-url" beside
reader "$dev/tree/orvane-browser-url" planted
check "development tree" "$dev/build/src/orvane-agent" "$dev/tree/scripts/get-browser-url-linux.sh" "$found" \
  "$dev/tree/orvane-browser-url"

[ "$failures" -eq 0 ]
