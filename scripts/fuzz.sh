#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [seconds]
#        scripts/fuzz.sh -h | --help
# Builds the fuzz targets with clang (ASan+UBSan) and runs each for the given
# number of seconds (a whole number from 1 to 999999999; default 60), two at a
# time, starting from its own seed corpus. Fails when any target reports a finding.
# ZELKORA_FUZZ_BUILD names the build folder (default build-fuzz),
# ZELKORA_FUZZ_JOBS the number of targets run at a time (a whole number from 1 to
# 999999999; default 2).
set -euo pipefail

. "$(dirname "$0")/lib/usage.bash"
[ $# -le 1 ] || refuse "the seconds are the only argument; '$2' is one too many"
seconds="${1-60}"
# libFuzzer reads -max_total_time as a whole number of type int, and takes 0 for
# no limit.
whole_number "the seconds" "$seconds"
seconds=$((10#$seconds))
# The build's and xargs' count of jobs, which would refuse another only after the build.
jobs="${ZELKORA_FUZZ_JOBS:-2}"
whole_number ZELKORA_FUZZ_JOBS "$jobs"
jobs=$((10#$jobs))
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZELKORA_FUZZ_BUILD:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

# Findings and new inputs go to the build directory; the seed corpus in the
# tree is only read.
work="$build/runs"
rm -rf "$work"
mkdir -p "$work"

run_one() {
  local name="$1"
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
    "$work/$name/corpus" "$root/tests/fuzz/corpus/$name" >"$work/$name/log" 2>&1; then
    echo "fuzz $name: no finding"
  else
    echo "fuzz $name: FINDING (log: $work/$name/log)"
    tail -n 40 "$work/$name/log"
    return 1
  fi
}
export -f run_one
export work build root seconds

targets=()
for source in "$root"/tests/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
# Each name reaches run_one as an argument, never as a part of the command text.
# shellcheck disable=SC2016
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' run_one {}
