#!/usr/bin/env bash
# Configures and builds the project into ${MARV_BUILD_DIR:-build}: every target, or only the
# targets named as arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
targets=()
if [ "$#" -gt 0 ]; then targets=(--target "$@"); fi
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
