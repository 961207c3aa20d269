#!/bin/sh
# Prints the address the browser named by $2 shows, as the first line of its output, and exits 0. $1 is
# always empty.
#
# The address is read over the desktop's accessibility bus by orvane-browser-url, which is installed beside
# the agent: in the folder above this script's, or (in a development tree, where the scripts stay in the
# source folder) beside the program that runs this script. Without the accessibility bus it prints nothing.
# Replace this file to read addresses another way; the agent only needs the first line and the exit status.
reader="${0%/*}/../orvane-browser-url"
if [ ! -x "$reader" ]; then
  agent="$(readlink "/proc/$PPID/exe" 2>/dev/null)" || exit 0
  reader="${agent%/*}/orvane-browser-url"
  [ -x "$reader" ] || exit 0
fi
exec "$reader" "$2"
