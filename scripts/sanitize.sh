#!/usr/bin/env bash
# Builds the unit tests in the clang build with AddressSanitizer and UndefinedBehaviorSanitizer
# that fuzz.sh shares and runs them there (ctest -L unit). Any report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# shellcheck source=asan-build.sh
source "$root/scripts/asan-build.sh"
build="$marv_asan_build"
# Only what the unit tests need: the test executables (and their libraries), not the program.
cmake --build "$build" -j"${MARV_BUILD_JOBS:-$(nproc)}" --target marv_unit_tests

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --test-dir "$build" -L unit --no-tests=error --output-on-failure -j"$jobs" --timeout 600
