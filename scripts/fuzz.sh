#!/usr/bin/env bash
# Builds the libFuzzer targets (every fuzz_* target of fuzz/CMakeLists.txt) in the clang build
# with AddressSanitizer and UndefinedBehaviorSanitizer that sanitize.sh shares, and runs each one
# for the given number of seconds (default 60), starting from its seed corpus in
# fuzz/corpus/<name>/. New inputs go to a scratch directory, not into the repository; a crash
# leaves its input under <build>/artifacts/ and makes the script fail, and so does a build that
# yields no target at all.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"

# shellcheck source=asan-build.sh
source "$root/scripts/asan-build.sh"
build="$marv_asan_build"
cmake --build "$build" -j"${MARV_BUILD_JOBS:-$(nproc)}" --target marv_fuzzers

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target per two cores at a time: each is one process, and the rest of the machine is busy.
parallel=$(( $(nproc) / 2 ))
if [ "$parallel" -lt 1 ]; then parallel=1; fi

run_one() {
  local fuzzer="$1" name="$2"
  local seeds="$root/fuzz/corpus/$name"
  local corpora=("$scratch/$name")
  mkdir -p "$scratch/$name"
  [ -d "$seeds" ] && corpora+=("$seeds")
  local status=0
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "${corpora[@]}" >"$scratch/$name.log" 2>&1 ||
      status=$?
  echo "$status" >"$scratch/$name.status"
}

names=()
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  name="${name#fuzz_}"
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  echo "== $name (${seconds}s)"
  run_one "$fuzzer" "$name" &
done
wait

if [ "${#names[@]}" -eq 0 ]; then
  echo "no fuzz target was built in $build/fuzz" >&2
  exit 1
fi
failed=()
for name in "${names[@]}"; do
  if [ "$(cat "$scratch/$name.status" 2>/dev/null)" != 0 ]; then
    echo "== $name failed:"
    tail -n 60 "$scratch/$name.log"
    failed+=("$name")
  else
    echo "== $name: $(grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$scratch/$name.log" | tr '\n' ' ')"
  fi
done
echo "fuzz targets: $(( ${#names[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
