#!/usr/bin/env bash
# Installs what is needed, builds, starts an X display with a window manager, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
MARV_BUILD_DIR="$build" bash "$root/scripts/build.sh"

# shellcheck source=xsession.sh
source "$root/scripts/xsession.sh"
start_x
trap stop_x EXIT

jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600

# Each libFuzzer target briefly (MARV_FUZZ_SECONDS each), in a clang build with ASan and UBSan.
bash "$root/scripts/fuzz.sh" "${MARV_FUZZ_SECONDS:-20}"

# The unit tests again, built with ASan and UBSan (MARV_SANITIZE_TESTS=0 skips this).
if [ "${MARV_SANITIZE_TESTS:-1}" = 1 ]; then
  bash "$root/scripts/sanitize.sh"
fi

# The peer-connection and conference-service tests again, built with ThreadSanitizer under the X
# display started above (MARV_TSAN_TESTS=0 skips this).
if [ "${MARV_TSAN_TESTS:-1}" = 1 ]; then
  bash "$root/scripts/tsan.sh"
fi
