#!/usr/bin/env bash
# Builds the tests labelled tsan (marv_add_test ... TSAN) with ThreadSanitizer in a build
# directory of their own (build-tsan, or MARV_TSAN_BUILD_DIR) and runs them under an X display.
# Reports whose racing accesses lie inside GStreamer, GLib, libnice, Qt and the other libraries
# built without the sanitizer are suppressed by tests/tsan.supp; a race of ours planted in a
# GStreamer callback must still get through, or the phase fails before the tests run.
# Usage: scripts/tsan.sh [ctest -R regex]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_TSAN_BUILD_DIR:-$root/build-tsan}"
regex=()
if [ -n "${1:-}" ]; then regex=(-R "$1"); fi

# shellcheck source=compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARV_BUILD_BENCH=OFF \
    -DMARV_TSAN=ON "${marv_launcher[@]}" >/dev/null
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --build "$build" -j"${MARV_BUILD_JOBS:-$jobs}" --target marv_tsan_tests

# shellcheck source=xsession.sh
source "$root/scripts/xsession.sh"
if [ -z "${DISPLAY:-}" ]; then
    start_x
    trap stop_x EXIT
fi

# Any report fails the test (exit code 66). The tests' deadlines stretch by MARV_TEST_TIME_SCALE;
# the connection rules they check (30 s to connect, 15 s of silence) keep their real durations.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export MARV_TEST_TIME_SCALE="${MARV_TEST_TIME_SCALE:-4}"

# A race of our own planted in a GStreamer pad probe: a suppression that hides it would hide
# races in every callback of ours that a library thread runs.
planted="$build/tests/rtc/gst/tsan_planted_race"
status=0
"$planted" >"$build/planted-race.log" 2>&1 || status=$?
if [ "$status" -eq 66 ] && grep -q "plantedRaceBump" "$build/planted-race.log"; then
    echo "planted race in a GStreamer callback: reported"
else
    echo "planted race in a GStreamer callback: NOT reported (exit $status): tests/tsan.supp" \
        "hides races in our callbacks (see $build/planted-race.log)"
    exit 1
fi

# Two tests at a time: the sanitizer slows every lock and atomic of GStreamer too.
ctest --test-dir "$build" -L tsan --no-tests=error --output-on-failure -j2 --timeout 900 "${regex[@]}"
