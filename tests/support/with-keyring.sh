#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked gnome-keyring, in a throw-away home folder with its
# own XDG folders, so tests never touch the keyrings or desktop settings of whoever runs them (services the
# bus starts, such as dconf, take their folders from here).
set -euo pipefail
if [ -z "${ORVANE_KEYRING_INNER:-}" ]; then
  home=$(mktemp -d /tmp/orvane-keyring-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  ORVANE_KEYRING_INNER=1 HOME="$home" XDG_DATA_HOME="$home/share" XDG_RUNTIME_DIR="$home/run" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'orvane-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
