#!/usr/bin/env bash
# Builds the benchmarks and runs them (figures on standard output). Benchmarks that need an X
# display get one from xsession.sh. Not part of CI's pass/fail.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARV_BUILD_BENCH=ON
cmake --build "$build"

# shellcheck source=xsession.sh
source "$root/scripts/xsession.sh"
start_x
trap stop_x EXIT

for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
