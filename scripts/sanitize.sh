#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in a build directory of
# their own and runs the unit tests (ctest -L unit) there. Any report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_SANITIZE_BUILD_DIR:-$root/build-sanitize}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARV_SANITIZE=ON \
  -DMARV_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
# Only what the unit tests need: the test executables (and their libraries), not the program.
cmake --build "$build" -j"$(nproc)" --target marv_unit_tests

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --test-dir "$build" -L unit --output-on-failure -j"$jobs" --timeout 600
