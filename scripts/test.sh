#!/usr/bin/env bash
# Installs what is needed, builds, starts an X display with a window manager, and runs every test
# phase: the CTest suite, the fuzz targets, the unit tests under ASan and UBSan, and the
# ThreadSanitizer tests. Every phase runs even when an earlier one failed; the log ends with each
# phase's result and duration and, on the last line, "phases: N passed, N failed". Exits non-zero
# when any phase failed.
# MARV_FUZZ_SECONDS (default 20) is each fuzz target's time; MARV_SANITIZE_TESTS=0 and
# MARV_TSAN_TESTS=0 leave out the sanitizer phases.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MARV_BUILD_DIR:-$root/build}"

names=()
results=()
durations=()

stamp() { date -u +%H:%M:%S; }

# phase <name> <command...>: runs the command, logs its start and end with times, and records
# whether it passed.
phase() {
    local name="$1"
    shift
    local start end status
    start="$(date +%s)"
    echo "[$(stamp)] == phase $name: start (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    "$@"
    status=$?
    end="$(date +%s)"
    names+=("$name")
    durations+=("$((end - start))")
    if [ "$status" -eq 0 ]; then
        results+=(passed)
    else
        results+=("failed (exit $status)")
    fi
    echo "[$(stamp)] == phase $name: ${results[-1]} after $((end - start)) s"
}

run_ctest() {
    local jobs
    jobs="$(nproc)"
    if [ "$jobs" -gt 8 ]; then jobs=8; fi
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" --timeout 600
}

phase deps bash "$root/scripts/install-deps.sh"
phase build env MARV_BUILD_DIR="$build" bash "$root/scripts/build.sh"

# shellcheck source=xsession.sh
source "$root/scripts/xsession.sh"
if start_x; then
    trap stop_x EXIT
    phase ctest run_ctest
    # Each libFuzzer target briefly, in the clang build with ASan and UBSan.
    phase fuzz bash "$root/scripts/fuzz.sh" "${MARV_FUZZ_SECONDS:-20}"
    # The unit tests again, in that same build.
    if [ "${MARV_SANITIZE_TESTS:-1}" = 1 ]; then
        phase sanitize bash "$root/scripts/sanitize.sh"
    fi
    # The tests labelled tsan, built with ThreadSanitizer, under the X display started above.
    if [ "${MARV_TSAN_TESTS:-1}" = 1 ]; then
        phase tsan bash "$root/scripts/tsan.sh"
    fi
else
    phase x-display false
fi

passed=0
failed=0
stop_x
trap - EXIT
echo
echo "phase        result                 seconds"
for i in "${!names[@]}"; do
    printf '%-12s %-22s %7s\n' "${names[$i]}" "${results[$i]}" "${durations[$i]}"
    if [ "${results[$i]}" = passed ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "phases: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
