#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the agent needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  # the fuzzing build: clang with libFuzzer and the sanitizer runtimes, and the symbolizer of their reports
  clang libclang-rt-14-dev llvm-14
  # window shell and page
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libayatana-appindicator3-dev libnotify-dev
  libx11-dev libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxi-dev libxext-dev libxtst-dev xdg-utils
  # services and formats
  libcurl4-openssl-dev libcpp-httplib-dev libboost-dev libssl-dev libsecret-tools
  nlohmann-json3-dev libsecret-1-dev libsodium-dev libbrotli-dev libjpeg62-turbo-dev libjpeg-turbo-progs libicu-dev
  # page build and tests
  nodejs npm chromium
  # display, keychain and session bus for tests
  xvfb xauth x11-utils xdotool imagemagick dbus dbus-x11 gnome-keyring
  # self-signed certificates and a TLS server for the update tests
  openssl
  # the benchmark's resting neighbour while the agent tracks
  workrave
  # the browser-address reader (AT-SPI over D-Bus), and the browsers and window manager its tests drive
  libatspi2.0-dev libdbus-1-dev at-spi2-core libglib2.0-bin firefox-esr openbox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# A node that came with the machine (not from Debian) already serves as nodejs/npm.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
