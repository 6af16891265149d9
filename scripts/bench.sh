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

# CPU and resident memory of the sharing process with 1 and 5 browser viewers.
if command -v node >/dev/null 2>&1 && [ -d "$root/tests/browser/node_modules/playwright-core" ] &&
   [ -x "$build/tests/e2e/e2e_engine_sharer" ]; then
  echo "== viewers.js"
  node "$root/bench/viewers.js" "$build/tools/localplatform/local-platform" \
    "$build/tests/e2e/e2e_engine_sharer" 2>/dev/null
  # The same for the application, and its remote-control latency (viewer page -> X event).
  app_args=("$build/tools/localplatform/local-platform" "$build/Marvollipeska/shell/Marvollipeska"
            "$build/tests/e2e/e2e_x_client")
  node "$root/bench/viewers.js" --app "${app_args[@]}" 2>/dev/null
  echo "== control-latency.js"
  node "$root/bench/control-latency.js" "${app_args[@]}" 2>/dev/null
  echo "== capture-latency.js"
  node "$root/bench/capture-latency.js" "${app_args[@]}" 2>/dev/null
fi
