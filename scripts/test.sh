#!/usr/bin/env bash
# Usage: scripts/test.sh
#        scripts/test.sh -h | --help
# Installs the dependencies, then builds and runs the whole test suite three times:
# a normal build, one with AddressSanitizer and UndefinedBehaviorSanitizer, and one
# with ThreadSanitizer; then runs every fuzz target for a minute. Any failure,
# sanitizer finding or fuzz finding fails the run.
# ZELKORA_TEST_DIR names the folder of the builds (default build-test),
# ZELKORA_FUZZ_SECONDS the seconds of each fuzz target (default 60).
set -euo pipefail

. "$(dirname "$0")/lib/usage.bash"
no_arguments "$@"
# fuzz.sh, the last step, would refuse them only after the three suites.
whole_number ZELKORA_FUZZ_SECONDS "${ZELKORA_FUZZ_SECONDS:-60}"
whole_number ZELKORA_FUZZ_JOBS "${ZELKORA_FUZZ_JOBS:-2}"
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZELKORA_TEST_DIR:-$root/build-test}
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/scripts/install-deps.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_suite() {
  local name=$1
  shift
  echo "==== $name build ===="
  bash "$root/scripts/build.sh" "$out/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  ctest --test-dir "$out/$name" -j "$jobs" --output-on-failure --timeout 300
}

# The normal build also runs a short smoke of the benchmarks, so they cannot rot.
run_suite normal -DZELKORA_BUILD_BENCH=ON
run_suite asan -DZELKORA_BUILD_BENCH=OFF -DZELKORA_SANITIZE=address,undefined
run_suite tsan -DZELKORA_BUILD_BENCH=OFF -DZELKORA_SANITIZE=thread

echo "==== fuzz targets, ${ZELKORA_FUZZ_SECONDS:-60} s each ===="
ZELKORA_FUZZ_BUILD="$out/fuzz" bash "$root/scripts/fuzz.sh" "${ZELKORA_FUZZ_SECONDS:-60}"
