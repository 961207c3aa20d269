#!/bin/sh
# Prints the address the browser named by $2 shows, as the first line of its output, and exits 0.
# $1 is always empty. No Linux browser hands its address to another program without an extension of its own,
# so this stand-in prints nothing; replace this file with one that asks your browser (for instance through a
# browser extension's native-messaging host) to read addresses.
exit 0
