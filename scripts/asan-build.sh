# Sourced by fuzz.sh and sanitize.sh: configures the one clang build they share (build-asan, or
# MARV_ASAN_BUILD_DIR), with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's
# coverage instrumentation on the whole tree, the tests and the libFuzzer targets. Building it
# once for both halves the sanitizer time of a cold run. Sets marv_asan_build.

# shellcheck source=compiler-cache.sh
source "$(dirname "${BASH_SOURCE[0]}")/compiler-cache.sh"
marv_asan_build="${MARV_ASAN_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-asan}"
CC=clang CXX=clang++ cmake -S "$(dirname "${BASH_SOURCE[0]}")/.." -B "$marv_asan_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARV_BUILD_FUZZ=ON -DMARV_BUILD_TESTS=ON \
    -DMARV_BUILD_BENCH=OFF "${marv_launcher[@]}" >/dev/null
