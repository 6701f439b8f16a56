#!/usr/bin/env bash
# Usage: scripts/bench.sh [zelkora_bench options...]
#        scripts/bench.sh -h | --help
# Benchmarks: builds in Release, runs zelkora_bench (the library's hot calls beside
# their baselines; the arguments are passed on to it: --rounds=N and the options of
# Google Benchmark 1.7, --benchmark_...=value (its yes/no ones also alone) and --v=N,
# e.g. --rounds=9 or --benchmark_filter=JSON; without any, many short rounds, whose
# median ratio holds up best on a busy machine; a filter that matches no call fails;
# --benchmark_list_tests lists the calls and does nothing else; the aggregates-only
# options are refused, as they hide the runs that the table is made of: --rounds=N
# gives more of them), then two whole-process figures with hyperfine:
#   one service record with zelkora_cli against one curl POST of the same body to the
#   stand-in ledger service, with the same CA file                     (goal <= 1.1 x)
#   zelkora_cli tGeneratePairkey  against  openssl ecparam -genkey      (no goal: the
#   program loads libcurl's library tree, which it links by design)
# Each whole-process figure takes rounds of a few runs of each command, in turns and
# in alternating order, and gives the median over pairs of rounds (one in each order)
# of the geometric mean of their ratios of median times.
# The stand-in runs on 127.0.0.1 with throwaway certificates and is stopped at the end.
# ZELKORA_BENCH_BUILD_DIR names the build folder (default build-bench).
set -euo pipefail

. "$(dirname "$0")/lib/usage.bash"
# Whether Google Benchmark 1.7 takes the value of a yes/no option (the text after "=",
# none for the option alone) as yes.
yes_value() {
  case $1 in
    '') return 0 ;;
    ?) [[ $1 == [[:alnum:]] && $1 != [0fFnN] ]] ;;
    *) [[ ! ${1,,} =~ ^(false|no|off)$ ]] ;;
  esac
}
# Google Benchmark's options by the names of its 1.7 release: zelkora_bench would refuse
# another only after the whole build. It judges their values itself; the yes/no ones may
# also stand alone. The last --benchmark_list_tests decides, as in the program.
list=
for arg in "$@"; do
  case $arg in
    --rounds=*)
      whole_number "the rounds" "${arg#*=}"
      ;;
    --benchmark_report_aggregates_only | --benchmark_report_aggregates_only=* | \
      --benchmark_display_aggregates_only | --benchmark_display_aggregates_only=*)
      value=${arg#--benchmark_*_aggregates_only}
      ! yes_value "${value#=}" ||
        refuse "'$arg' hides the runs that the table is made of; --rounds=N gives more of them"
      ;;
    --benchmark_list_tests | --benchmark_list_tests=*)
      value=${arg#--benchmark_list_tests}
      list=
      ! yes_value "${value#=}" || list=1
      ;;
    --benchmark_enable_random_interleaving | --benchmark_counters_tabular) ;;
    --benchmark_filter=* | --benchmark_min_time=* | --benchmark_min_warmup_time=* | --benchmark_repetitions=* | \
      --benchmark_enable_random_interleaving=* | --benchmark_format=* | --benchmark_out=* | \
      --benchmark_out_format=* | --benchmark_color=* | --benchmark_counters_tabular=* | --benchmark_context=* | \
      --benchmark_perf_counters=* | --benchmark_time_unit=* | --v=*) ;;
    *) refuse "unknown argument '$arg'" ;;
  esac
done
unset arg value
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKORA_BENCH_BUILD_DIR:-$root/build-bench}
certs=$build/bench-certs
jobs=$(nproc 2>/dev/null || echo 2)

for tool in hyperfine curl openssl jq; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$build"
[ -s "$certs/ca.pem" ] || bash "$root/tests/standin/make_test_certs.sh" "$certs"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELKORA_BUILD_BENCH=ON -DZELKORA_BUILD_TESTS=ON \
  -DZELKORA_CA_BUNDLE="$certs/ca.pem" >/dev/null
cmake --build "$build" -j "$jobs" --target zelkora_bench zelkora_cli zelkora_standin >/dev/null

scratch=$(mktemp -d "$build/bench-run.XXXXXX")
standin=
cleanup() {
  if [ -n "$standin" ]; then
    kill "$standin" 2>/dev/null || true
    wait "$standin" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

[ -n "$list" ] || echo "== library calls against their baselines"
bench_args=("$@")
[ $# -gt 0 ] || bench_args=(--rounds=16 --benchmark_min_time=0.1)
# A list comes once in each round, before the table: one round, and no table.
[ -z "$list" ] || bench_args+=(--rounds=1)
# The program's standard error holds its progress, and its reason when it fails.
status=0
"$build/bench/zelkora_bench" "${bench_args[@]}" >"$scratch/calls.out" 2>"$scratch/calls.err" || status=$?
if [ "$status" -ne 0 ]; then
  echo "bench.sh: zelkora_bench failed with exit status $status:" >&2
  cat "$scratch/calls.err" >&2
  exit 1
fi
table=$(sed -n '/^call (calls per second)/,$p' "$scratch/calls.out")
# What the program printed before the table, without the blank line that opens it: the
# list, or whatever took the place of the runs (its usage for a value it does not take,
# a call's error).
before=$(sed '/^call (calls per second)/,$d' "$scratch/calls.out" | sed '${/^$/d}')
filter=$(printf '%s\n' "${bench_args[@]}" | sed -n 's/^--benchmark_filter=//p' | tail -n 1)
if [ -n "$list" ] && [ -n "$table" ] && [ -n "$before" ]; then
  printf '%s\n' "$before"
  exit 0
fi
[ -n "$list" ] || [ -z "$table" ] || printf '%s\n' "$table"
# The table leaves out every call that did not run: a filter that matches none leaves
# no line between its head and its closing note, and nothing before it.
if [ -n "$list" ] || [ -z "$(printf '%s\n' "$table" | sed -n '1d;/^(/d;/./p')" ]; then
  if [ -n "$before" ] || [ -z "$table" ]; then
    echo "bench.sh: zelkora_bench ran no call of the table; it printed:" >&2
    printf '%s\n' "$before" >&2
  else
    reason="no call of the table ran"
    [ -z "$filter" ] || reason="$reason; the filter '$filter' matches none"
    echo "bench.sh: $reason" >&2
  fi
  exit 1
fi

# Times two commands (hyperfine -N, so each is one program with blank-separated
# arguments, where a backslash or quotes keep a blank in its word) in $rounds rounds
# of $runs runs each, the order alternating from round to round, and prints their
# median times and the ratio (as zelkora_bench takes it: the median over pairs of
# rounds of the pair's geometric mean), with the goal when there is one (SHORT when
# it is missed).
rounds=16
runs=5
interleaved() {  # label, goal ("" for none), note for no goal, first command, second command
  local label=$1 goal=$2 note=$3 first=$4 second=$5 i files=()
  for i in $(seq -w "$rounds"); do
    files+=("$scratch/round$i.json")
    local order=(-n first "$first" -n second "$second")
    [ $((10#$i % 2)) -eq 1 ] || order=(-n second "$second" -n first "$first")
    hyperfine -N --warmup 1 --runs "$runs" --style none --export-json "$scratch/round$i.json" \
      "${order[@]}" >/dev/null 2>&1
  done
  jq -s -r --arg name "$label" --arg goal "$goal" --arg note "$note" '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def time(name): .results[] | select(.command == name) | .median;
    def ms: . * 1000 | . * 100 | round / 100;
    (map(time("first")) | median) as $a | (map(time("second")) | median) as $b |
    map(time("first") / time("second")) as $rs |
    ([range(0; $rs | length / 2 | floor) as $i | $rs[2 * $i] * $rs[2 * $i + 1] | sqrt] | median) as $r |
    "\($name)  \($a | ms) ms / \($b | ms) ms = \($r * 1000 | round / 1000)" +
    (if $goal == "" then "  (no goal: \($note))"
     else " (goal <= \($goal))" + (if $r <= ($goal | tonumber) then "" else "  SHORT" end) end)' \
    "${files[@]}"
  rm -f "${files[@]}"
}

cli=$build/zelkora_cli
echo
echo "== whole processes (hyperfine, $rounds rounds of $runs runs, interleaved)"

port_file=$scratch/standin.port
"$build/tests/zelkora_standin" --cert "$certs/server.pem" --key "$certs/server.key" \
  --port-file "$port_file" --log "$scratch/standin.log" >/dev/null &
standin=$!
for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.1; done
[ -s "$port_file" ] || { echo "bench.sh: the stand-in did not start" >&2; exit 1; }
domain=127.0.0.1:$(cat "$port_file")

# One record as scripts/run.sh sends it, by the stand-in's test client.
client_key=$(sed -n 's/^client_private=//p' "$root/tests/standin/test_only_keys.txt")
pair=$("$cli" tGeneratePairkey)
prv=$(printf '%s\n' "$pair" | jq -r ".[0].private_key")
digest=$(printf 'entry one' | openssl dgst -sha256 -r | cut -d' ' -f1)
record="[{\"version\":\"1\",\"chain_id\":\"c1\",\"ledger_id\":\"l1\",\"info_key\":\"k1\",\"info_version\":\"1\",\"state\":\"0\",\"content\":{\"text\":\"entry one\"},\"notes\":{\"by\":\"bench\"},\"commit_time\":\"2026-12-15 09:00:00\",\"private_key\":\"$prv\",\"sign\":\"$digest\"}]"
cmd_args=(tKipAppend bench-merchant "$client_key" "$record" --domain "$domain")
"$cli" "${cmd_args[@]}" >/dev/null
# curl sends the very body and headers the program sent, to the same path.
jq -r 'select(.no == "1") | .body' "$scratch/standin.log" | head -c -1 >"$scratch/body.json"
target=$(jq -r 'select(.no == "1") | .target' "$scratch/standin.log")
check=$(jq -r 'select(.no == "1") | .check' "$scratch/standin.log")
[ "$check" = ok ] || { echo "bench.sh: the stand-in refused the record: $check" >&2; exit 1; }

# hyperfine -N splits its commands into words; the record, quotes and all, goes through
# a small script.
printf '#!/bin/sh\nexec %q' "$cli" >"$scratch/record.sh"
printf ' %q' "${cmd_args[@]}" >>"$scratch/record.sh"
printf ' >/dev/null\n' >>"$scratch/record.sh"
printf '#!/bin/sh\nexec curl -sS -o /dev/null --fail --cacert %q -X POST -H %q -H %q --data-binary @%q %q\n' \
  "$certs/ca.pem" "Content-Type: application/json; charset=utf-8" "cache-control: no-cache" \
  "$scratch/body.json" "https://$domain$target" >"$scratch/curl.sh"
chmod +x "$scratch/record.sh" "$scratch/curl.sh"
"$scratch/curl.sh"
interleaved "one record, zelkora_cli / curl POST:                  " 1.1 "" "$scratch/record.sh" "$scratch/curl.sh"
interleaved "zelkora_cli tGeneratePairkey / openssl ecparam -genkey:" "" "the program loads libcurl's library tree" \
  "$(printf '%q' "$cli") tGeneratePairkey" "openssl ecparam -name secp256k1 -genkey -noout"
