#!/usr/bin/env bash
# Installs everything the build, the tests and the demonstration need on Debian 12.
# Idempotent: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  # every build goes through the compiler cache (scripts/compiler-cache.sh)
  ccache
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev libqt6opengl6-dev
  # media stack
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice libnice-dev gstreamer1.0-tools
  libvpx-dev libyuv-dev libopus-dev libopenh264-dev libspandsp-dev
  # data formats
  nlohmann-json3-dev libmsgpack-cxx-dev
  # X11
  libx11-dev libxext-dev libxtst-dev libxcomposite-dev libxrandr-dev libxres-dev libxfixes-dev
  # the window list's requests pipelined through XCB on the Xlib connection
  libx11-xcb-dev libxcb1-dev libxcb-res0-dev
  xvfb openbox x11-utils x11-xserver-utils
  # desktop integration: the launch-link scheme handler and the default browser (xdg-mime,
  # xdg-open)
  xdg-utils
  # tests and benchmarks (libssl-dev: the loopback HTTPS servers make their certificates)
  libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # a loopback TURN server (relayed connections) and an XEmbed system tray (the tray icon) for
  # the tests
  coturn trayer
  # locales: the charmaps localedef needs to make a comma-decimal locale in a test
  locales
  # fuzzing and sanitizer builds: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-dev
  # browser interoperability test
  chromium
  # the sharing comparison benchmark (x11grab -> libvpx beside our tick and GStreamer)
  ffmpeg
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node.js drives the browser test through playwright-core (no browser download: it uses
# Debian's chromium).
if ! command -v node >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here/tests/browser/package.json" ] && [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
  (cd "$here/tests/browser" && npm install --no-audit --no-fund --silent)
fi
# The realtime service's official JavaScript SDK, run by the realtime tests against our loopback
# server (that server's fidelity) and in one channel with our client; its browser bundle is also
# the local platform's viewer page's SDK in signalling mode 15.
if [ -f "$here/tests/realtime/sdk/package.json" ] && [ ! -d "$here/tests/realtime/sdk/node_modules/ably" ]; then
  (cd "$here/tests/realtime/sdk" && npm install --no-audit --no-fund --silent)
fi
