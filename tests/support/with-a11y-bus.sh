#!/usr/bin/env bash
# Runs a command as with-keyring.sh does (a private session bus with an unlocked keyring in a throw-away home
# and XDG folders), with the accessibility bus switched on the way a desktop does for a screen reader.
# Switching it on is written to the desktop settings (dconf), which therefore live in that throw-away home.
set -euo pipefail
if [ -z "${ORVANE_A11Y_INNER:-}" ]; then
  ORVANE_A11Y_INNER=1 exec "$(dirname "$0")/with-keyring.sh" "$0" "$@"
fi
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
"$@"
