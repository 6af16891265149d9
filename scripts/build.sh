#!/usr/bin/env bash
# Configures and builds the project into ${MARV_BUILD_DIR:-build}: every target, or only the
# targets named as arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"
# shellcheck source=compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${marv_launcher[@]}" >/dev/null
targets=()
if [ "$#" -gt 0 ]; then targets=(--target "$@"); fi
cmake --build "$build" -j"${MARV_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
