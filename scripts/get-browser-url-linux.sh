#!/bin/sh
# Prints the address the browser named by $2 shows, as the first line of its output, and exits 0. $1 is
# always empty.
#
# The address is read over the desktop's accessibility bus by orvane-browser-url, which is installed beside
# the agent. It is looked for there alone, in the folder of the program that runs this script, wherever the
# script itself sits: the folder around the script may be one the install does not own (its parent, when
# the script lies beside the program), and a reader there would run as the member. Without the accessibility
# bus it prints nothing. Replace this file to read addresses another way; the agent only needs the first
# line and the exit status.
agent="$(readlink "/proc/$PPID/exe" 2>/dev/null)" || exit 0
reader="${agent%/*}/orvane-browser-url"
[ -x "$reader" ] || exit 0
exec "$reader" "$2"
