#!/usr/bin/env bash
# Builds the tests labelled tsan (marv_add_test ... TSAN) with ThreadSanitizer in a build
# directory of their own (build-tsan, or MARV_TSAN_BUILD_DIR) and runs them under an X display.
# Reports whose racing accesses lie inside GStreamer, GLib, libnice, Qt and the other libraries
# built without the sanitizer are suppressed by tests/tsan.supp; ours are not, which a planted
# race in a GStreamer callback checks first: that program must fail.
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

planted="$build/tests/rtc/gst/tsan_planted_race"
status=0
"$planted" >"$build/planted-race.log" 2>&1 || status=$?
if [ "$status" -ne 66 ] || ! grep -q "WARNING: ThreadSanitizer: data race" "$build/planted-race.log" ||
    ! grep -q "plantedRaceBump" "$build/planted-race.log"; then
    cat "$build/planted-race.log"
    echo "the race planted in a GStreamer callback was not reported (exit $status):" \
        "tests/tsan.supp hides races in our own code" >&2
    exit 1
fi
echo "planted race in a GStreamer callback: reported, as it must be"

# Two tests at a time: the sanitizer slows every lock and atomic of GStreamer too.
ctest --test-dir "$build" -L tsan --no-tests=error --output-on-failure -j2 --timeout 900 "${regex[@]}"
