#!/usr/bin/env bash
# Builds the peer-connection and conference-service tests with ThreadSanitizer in a build
# directory of their own (build-tsan, or MARV_TSAN_BUILD_DIR) and runs them under an X display.
# Reports from inside GStreamer, GLib, libnice and Qt (libraries built without the sanitizer, whose
# own synchronisation TSan cannot see) are suppressed by tests/tsan.supp; ours are not.
# Usage: scripts/tsan.sh [ctest -R regex]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_TSAN_BUILD_DIR:-$root/build-tsan}"
regex="${1:-^(GstPeerConnection|ConnectionStateMachine|VideoCodecChoice|ChooseVideoCodec|BrindovaScreenShareService|BrindovaManualScreenShareService)}"
targets=(rtc_gst_tests rtc_gst_state_tests sharing_pubsub_service_test
    sharing_pubsub_service_integration_test sharing_manual_service_test
    sharing_manual_service_integration_test)

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARV_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" "${launcher[@]}" >/dev/null
jobs="$(nproc)"
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# shellcheck source=xsession.sh
source "$root/scripts/xsession.sh"
if [ -z "${DISPLAY:-}" ]; then
    start_x
    trap stop_x EXIT
fi

# Any report fails the test (exit code 66). Two tests at a time: the sanitizer slows every lock
# and atomic of GStreamer too. The tests' deadlines stretch by MARV_TEST_TIME_SCALE; the
# connection rules they check (30 s to connect, 15 s of silence) keep their real durations.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export MARV_TEST_TIME_SCALE="${MARV_TEST_TIME_SCALE:-4}"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 -R "$regex"
