#!/bin/sh
# open-browser.sh chromium|firefox-esr PROFILE [--new-window] URL
# Opens URL in a browser with a profile folder of its own (a later call with the same profile hands the URL
# to the running browser), the way the tests and the benchmark need it: no first-run pages, and nothing
# reaches beyond this machine (every request that is not for loopback goes to a closed port on it, and
# Chromium resolves no host name). The browser replaces this script's process.
set -eu
browser="$1" profile="$2"
shift 2
mkdir -p "$profile"
case "$browser" in
  chromium)
    # As root Chromium needs its sandbox off, and the basic password store (else a keyring dialog takes the
    # front).
    exec /usr/bin/chromium --no-sandbox --password-store=basic --user-data-dir="$profile" --no-first-run \
      --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync \
      --disable-default-apps --no-pings --disable-gpu --proxy-server=127.0.0.1:9 \
      --host-resolver-rules="MAP * ~NOTFOUND , EXCLUDE 127.0.0.1" "$@"
    ;;
  firefox-esr)
    cat >"$profile/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.trr.mode", 5);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
PREFS
    exec /usr/bin/firefox-esr --profile "$profile" "$@"
    ;;
  *)
    echo "open-browser.sh: unknown browser $browser" >&2
    exit 2
    ;;
esac
