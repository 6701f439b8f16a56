#!/usr/bin/env bash
# Usage: tests/scripts/scripts_test.sh <source-dir> [zelkora_bench]
# The scripts under scripts/ as a newcomer meets them: each answers -h and --help
# with its usage and does nothing else; build.sh without a folder, fuzz.sh with
# bad seconds and every script given an argument it does not take stop before any
# work, with the usage and exit status 2, while the arguments they do take get
# through; bench.sh, with the built zelkora_bench given, shows why the program failed
# or what it printed instead of the table, lists the calls, and fails for a filter that
# matches nothing; build.sh shows the cache variables that -L and its kin list, with the
# real cmake on a project of a few lines; install-deps.sh asks neither apt-get nor sudo
# when every package is present, installs through sudo or as root when one is
# missing, and without either names it and fails. Every program that would do real
# work (cmake, apt-get, sudo, ...) is a stand-in first on PATH that writes its call
# to a log, so that the log shows what a script started. Last, a run of this test
# killed midway leaves nothing behind.
# The stand-ins' bodies are texts that expand when they run, not here.
# shellcheck disable=SC2016
set -uo pipefail

src=$(cd "$1" && pwd)
bench_program=${2:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# SIGKILL skips the trap. The folder also goes then: a guard, in a session of its own out
# of reach of a signal to the test's process group, removes it once nothing holds the
# pipe that it reads any more, which this script and all it starts do (fd 9). It says
# when it has left the group. What they write into temporary files goes into the folder
# too.
# shellcheck disable=SC2016 # $0 is the guard's own
coproc guard { exec setsid sh -c 'echo; read -r line; exec rm -rf -- "$0"' "$scratch" 2>/dev/null; }
exec 9>&"${guard[1]}"
read -r _ <&"${guard[0]}"
eval "exec ${guard[1]}>&- ${guard[0]}<&-"
mkdir -m 1777 "$scratch/tmp"
export TMPDIR=$scratch/tmp
# The unprivileged runs below read the scripts and write the log from here.
chmod 755 "$scratch"
calls=$scratch/calls
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A stand-in program: logs its name and arguments, then does what its body says.
stand_in() {  # folder, name, body
  mkdir -p "$1"
  printf '#!%s\nprintf "%%s\\n" "%s $*" >>%q\n%s\n' "$BASH" "$2" "$calls" "$3" >"$1/$2"
  chmod 755 "$1" "$1/$2"
}
fake=$scratch/fake  # stand-ins for the tools of a build, of apt-get and of sudo
for tool in cmake ctest hyperfine clang clang++ openssl curl jq localedef; do stand_in "$fake" "$tool" 'exit 1'; done
stand_in "$fake" apt-get 'echo "  DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>'"$(printf %q "$calls")"
stand_in "$fake" sudo 'exec "$@"'
# dpkg-query as if every package were installed but jq; it writes no log, as asking
# it is no work.
for dir in one-missing one-missing-no-sudo; do
  mkdir -m 755 "$scratch/$dir"
  printf '#!%s\nfor p; do [ "$p" = jq ] || [[ $p == -* ]] || printf "%%s\\tinstall ok installed\\n" "$p"; done\n' \
    "$BASH" >"$scratch/$dir/dpkg-query"
  chmod 755 "$scratch/$dir/dpkg-query"
  cp "$fake/apt-get" "$scratch/$dir/"
done
cp "$fake/sudo" "$scratch/one-missing/"
# Without sudo the PATH holds only the stand-ins and a few everyday tools, as sudo
# may well be installed here.
for tool in id grep sed cat env head tr cut; do
  ! command -v "$tool" >/dev/null || ln -s "$(command -v "$tool")" "$scratch/one-missing-no-sudo/$tool"
done

# Runs a script with the fakes first on PATH, from an empty folder into which every
# build folder would go; leaves $rc, $out, $err and $log (the stand-ins' calls).
work=$scratch/cwd
run() {  # [VAR=value...] script arguments...
  rm -rf "$work" && mkdir "$work" && : >"$calls" && chmod 666 "$calls"
  (cd "$work" && env -u DEBIAN_FRONTEND PATH="$fake:$PATH" ZELKORA_BUILD_DIR="$work/demo" ZELKORA_TEST_DIR="$work/test" \
    ZELKORA_BENCH_BUILD_DIR="$work/bench" ZELKORA_FUZZ_BUILD="$work/fuzz" ZELKORA_FUZZ_SECONDS=1 \
    timeout 60 "$@" >"$scratch/out" 2>"$scratch/err" </dev/null)
  rc=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  log=$(cat "$calls")
}
untouched() {  # what
  [ -z "$log" ] || fail "$1 started: $log"
  [ -z "$(ls -A "$work")" ] || fail "$1 made: $(ls -A "$work")"
}

for script in "$src"/scripts/*.sh; do
  name=$(basename "$script")
  for flag in -h --help; do
    run bash "$script" "$flag"
    [ "$rc" -eq 0 ] || fail "$name $flag: exit status $rc"
    [[ $out == "Usage: scripts/$name"* ]] || fail "$name $flag: no usage on standard output: ${out:0:200}"
    [ -z "$err" ] || fail "$name $flag: standard error: ${err:0:200}"
    untouched "$name $flag"
  done
done

run bash "$src/scripts/build.sh"
[ "$rc" -ne 0 ] || fail "build.sh without a folder: exit status 0"
[[ $err == *"Usage: scripts/build.sh"* ]] || fail "build.sh without a folder: no usage on standard error: ${err:0:200}"
untouched "build.sh without a folder"

for seconds in 0 000 -5 abc 1.5 '' 5x ' 5' 99999999999999999999; do
  run bash "$src/scripts/fuzz.sh" "$seconds"
  [ "$rc" -ne 0 ] || fail "fuzz.sh '$seconds': exit status 0"
  [[ $err == *"'$seconds'"* ]] || fail "fuzz.sh '$seconds': the value is not named: ${err:0:200}"
  untouched "fuzz.sh '$seconds'"
done
# A good number gets as far as the build (the stand-in cmake stops it there).
run bash "$src/scripts/fuzz.sh" 5
[[ $log == cmake* ]] || fail "fuzz.sh 5: did not start the build: $log"

# Runs a case of the tables below: "[NAME=value...] script [arguments...]", split at
# blanks; leaves $case_script and $case_env (the environment it was given) besides what
# run leaves.
run_case() {  # case
  local words assignments=()
  read -r -a words <<<"$1"
  while [[ ${words[0]} == *=* ]]; do
    assignments+=("${words[0]}")
    words=("${words[@]:1}")
  done
  case_script=${words[0]}
  case_env=${assignments[*]}
  run env "${assignments[@]}" bash "$src/scripts/$case_script" "${words[@]:1}"
}

# Arguments a script does not take: the reason and the usage on standard error, exit
# status 2, and nothing started or made. build.sh passes options on to cmake, which
# would take a bare word as a path and ignore it after a whole configure, and end with
# status 1 for an option without its value; bench.sh passes Google Benchmark's options
# on to zelkora_bench, which would refuse a name it does not know only after the whole
# build, and refuses the aggregates-only ones, which leave the table empty. The counts
# in the environment of test.sh and fuzz.sh would fail only in fuzz.sh's xargs, after
# the build (and for test.sh after the three suites): their name is given.
refusals=(
  'run.sh --bogus'
  'run.sh extra'
  'test.sh --bogus'
  'install-deps.sh --bogus'
  'fuzz.sh 5 extra'
  'bench.sh --bogus'
  'bench.sh extra'
  'bench.sh --benchmark_filter JSON'
  'bench.sh --benchmark_filtr=JSON'
  'bench.sh --benchmark_bogus=1'
  'bench.sh --benchmark_min_time'
  'bench.sh --benchmark_list_test'
  'bench.sh --v'
  'bench.sh --rounds=0'
  'bench.sh --rounds=x'
  'bench.sh --benchmark_report_aggregates_only'
  'bench.sh --benchmark_repetitions=2 --benchmark_report_aggregates_only=true'
  'bench.sh --benchmark_display_aggregates_only=yes --benchmark_repetitions=3'
  'bench.sh --benchmark_display_aggregates_only=no --benchmark_display_aggregates_only'
  'build.sh dir extra'
  'build.sh dir -D X=1 Release'
  'build.sh dir --bogus'
  'build.sh dir --'
  'build.sh dir -X'
  'build.sh dir --fresh=1'
  'build.sh dir -Bother'
  'build.sh dir -S .'
  'build.sh dir -D'
  'build.sh dir -DX=1 -G'
  'build.sh dir --log-level'
  'build.sh dir --trace-redirect'
  'build.sh dir --preset p --toolchain'
  'ZELKORA_FUZZ_SECONDS=abc test.sh'
  'ZELKORA_FUZZ_SECONDS=0 test.sh'
  'ZELKORA_FUZZ_JOBS=abc test.sh'
  'ZELKORA_FUZZ_JOBS=abc fuzz.sh 1'
  'ZELKORA_FUZZ_JOBS=0 fuzz.sh'
  'ZELKORA_FUZZ_JOBS=1.5 fuzz.sh 1'
)
for case in "${refusals[@]}"; do
  run_case "$case"
  [ "$rc" -eq 2 ] || fail "$case: exit status $rc"
  [[ $err == "$case_script: "*$'\n'"Usage: scripts/$case_script"* ]] || fail "$case: no reason and usage on standard error: ${err:0:300}"
  [[ -z $case_env || $err == *"${case_env%%=*} must be"*"'${case_env#*=}'"* ]] ||
    fail "$case: the variable and its value are not named: ${err:0:300}"
  [ -z "$out" ] || fail "$case: standard output: ${out:0:200}"
  untouched "$case"
done
# The arguments they do take get as far as the work (the stand-ins stop it there).
accepted=(
  'bench.sh --rounds=3 --benchmark_filter=JSON --benchmark_min_time=0.01 --v=1'
  'bench.sh --benchmark_list_tests --benchmark_counters_tabular=false --benchmark_perf_counters=CYCLES'
  'bench.sh --benchmark_report_aggregates_only=false --benchmark_display_aggregates_only=0'
  'ZELKORA_FUZZ_SECONDS=007 ZELKORA_FUZZ_JOBS=3 test.sh'
  'ZELKORA_FUZZ_JOBS=3 fuzz.sh 1'
  'build.sh dir --log-level DEBUG --loglevel DEBUG --graphviz g.dot --trace-format json-v1 --trace-source CMakeLists.txt --trace-redirect t.txt --debug-find-pkg OpenSSL --debug-find-var X --profiling-format google-trace --profiling-output p.json'
  'build.sh dir -D X=1 -G Ninja -DY=2 -U Z --preset p -Wno-dev -Werror=dev --fresh --log-level=DEBUG --install-prefix=/opt/z -LAH'
)
for case in "${accepted[@]}"; do
  run_case "$case"
  [ -n "$log" ] || fail "$case: started nothing: exit status $rc: ${err:0:300}"
  # build.sh hands cmake its options word for word.
  if [ "$case_script" = build.sh ]; then
    [ "$log" = "cmake -S $src -B dir -DZELKORA_WERROR=ON ${case#build.sh dir }" ] ||
      fail "$case: cmake did not get the options as given: $log"
  fi
done

# bench.sh against the real zelkora_bench, put where its build would leave it (the
# stand-in cmake builds nothing).
if [ -n "$bench_program" ]; then
  [ -x "$bench_program" ] || fail "zelkora_bench is not built: $bench_program"
  bench_dir=$scratch/bench-build
  mkdir -p "$bench_dir/bench-certs" "$bench_dir/bench"
  echo 'a CA file' >"$bench_dir/bench-certs/ca.pem"
  ln -s "$bench_program" "$bench_dir/bench/zelkora_bench"
  stand_in "$scratch/build-ok" cmake 'exit 0'
  # Each option of the program's own usage (its yes/no ones also alone) gets as far as
  # the build.
  usage_options=$("$bench_program" --help | grep -o -- '--[a-z_]*=[^]]*')
  [[ $usage_options == *--benchmark_filter=* ]] || fail "zelkora_bench --help: no options: $usage_options"
  while read -r option; do
    words=("${option%%=*}=1")
    [[ $option != *'={true|false}' ]] || words+=("${option%%=*}")
    # The aggregates-only ones only with a "no" (refused above otherwise).
    [[ $option != *_aggregates_only=* ]] || words=("${option%%=*}=false")
    for word in "${words[@]}"; do
      run bash "$src/scripts/bench.sh" "$word"
      [ -n "$log" ] || fail "bench.sh $word: started nothing: exit status $rc: ${err:0:300}"
    done
  done <<<"$usage_options"
  # A value the program does not take: its reason, after the build.
  run env PATH="$scratch/build-ok:$fake:$PATH" ZELKORA_BENCH_BUILD_DIR="$bench_dir" \
    bash "$src/scripts/bench.sh" --benchmark_repetitions=x
  [ "$rc" -eq 1 ] || fail "bench.sh --benchmark_repetitions=x: exit status $rc"
  [[ $err == *"zelkora_bench"*"unrecognized command-line flag: --benchmark_repetitions=x"* ]] ||
    fail "bench.sh --benchmark_repetitions=x: the program's reason is not shown: ${err:0:300}"
  run env PATH="$scratch/build-ok:$fake:$PATH" ZELKORA_BENCH_BUILD_DIR="$bench_dir" \
    bash "$src/scripts/bench.sh" --rounds=1 --benchmark_filter=NOMATCH
  [ "$rc" -eq 1 ] || fail "bench.sh --benchmark_filter=NOMATCH: exit status $rc"
  [[ $err == *"'NOMATCH'"* ]] || fail "bench.sh --benchmark_filter=NOMATCH: the filter is not named: ${err:0:300}"
  [[ $out != *"== whole processes"* ]] || fail "bench.sh --benchmark_filter=NOMATCH: went on: ${out:0:300}"
  bench_run() { run env PATH="$scratch/build-ok:$fake:$PATH" ZELKORA_BENCH_BUILD_DIR="$bench_dir" bash "$src/scripts/bench.sh" "$@"; }
  # The list of calls, each once (as in one round), and nothing else; with a filter, its
  # calls; with a filter that matches none, the filter's reason.
  bench_run --benchmark_list_tests --benchmark_filter=SignString
  [ "$rc" -eq 0 ] || fail "bench.sh --benchmark_list_tests with a filter: exit status $rc: ${err:0:300}"
  [ "$out" = $'SignString/project\nSignString/baseline' ] || fail "bench.sh --benchmark_list_tests with a filter: ${out:0:300}"
  [ -z "$err" ] || fail "bench.sh --benchmark_list_tests with a filter: standard error: ${err:0:300}"
  bench_run --rounds=3 --benchmark_list_tests=yes
  [ "$rc" -eq 0 ] || fail "bench.sh --benchmark_list_tests=yes: exit status $rc: ${err:0:300}"
  if [ "$(grep -c -v -E '^[A-Za-z0-9_]+/(project|baseline)$' <<<"$out")" -ne 0 ] ||
    [ "$(sort -u <<<"$out" | wc -l)" -ne "$(wc -l <<<"$out")" ] || [[ $out != *$'\nGeneratePairkey/baseline\n'* ]]; then
    fail "bench.sh --benchmark_list_tests=yes: not the list of calls, once each: ${out:0:300}"
  fi
  bench_run --benchmark_list_tests --benchmark_filter=NOMATCH
  [ "$rc" -eq 1 ] || fail "bench.sh --benchmark_list_tests --benchmark_filter=NOMATCH: exit status $rc"
  [[ $err == *"the filter 'NOMATCH' matches none"* ]] ||
    fail "bench.sh --benchmark_list_tests --benchmark_filter=NOMATCH: the filter is not named: ${err:0:300}"
  # A value that the program answers with its usage (on standard output, with status
  # 0): that usage, not the filter's reason.
  for option in --benchmark_format=xml --benchmark_time_unit=xx; do
    bench_run "$option"
    [ "$rc" -eq 1 ] || fail "bench.sh $option: exit status $rc"
    [[ $err == *"zelkora_bench ran no call of the table; it printed:"$'\n'*"[--benchmark_filter=<regex>]"* ]] ||
      fail "bench.sh $option: what the program printed is not shown: ${err:0:300}"
    [[ $err != *"matches none"* ]] || fail "bench.sh $option: the filter's reason: ${err:0:300}"
  done
  # bench.sh reads a yes/no value as the program does: it refuses an aggregates-only
  # option for exactly the values with which the program lists its calls.
  for value in '' 0 f N x 1 - 00 false No Off maybe; do
    listed=$("$bench_program" --rounds=1 --benchmark_min_time=0.0001 --benchmark_filter=SignString \
      "--benchmark_list_tests=$value" 2>/dev/null | grep -c '^SignString/project$')
    run bash "$src/scripts/bench.sh" "--benchmark_report_aggregates_only=$value"
    if [ "$listed" -eq 1 ]; then
      [ "$rc" -eq 2 ] || fail "bench.sh --benchmark_report_aggregates_only='$value': taken as no, exit status $rc"
    else
      [ -n "$log" ] || fail "bench.sh --benchmark_report_aggregates_only='$value': taken as yes: ${err:0:300}"
    fi
  done
else
  echo "bench.sh with zelkora_bench: not checked, as this build has no benchmarks"
fi

# build.sh with the real cmake, on a copy of the scripts beside a project of a few lines:
# -L and its kin show the cache variables (with their help for H, the advanced ones for
# A), and without them the configure says nothing.
tiny=$scratch/tiny
mkdir -p "$tiny/scripts/lib"
cp "$src/scripts/build.sh" "$tiny/scripts/"
cp "$src/scripts/lib/usage.bash" "$tiny/scripts/lib/"
printf '%s\n' 'cmake_minimum_required(VERSION 3.21)' 'project(tiny NONE)' \
  'set(TINY_PLAIN shown CACHE STRING "A plain setting")' 'set(TINY_ADVANCED hidden CACHE STRING "An advanced setting")' \
  'mark_as_advanced(TINY_ADVANCED)' >"$tiny/CMakeLists.txt"
# Each row: the option (- for none) | a pattern of what shows | a text that does not.
listings=(
  '-||TINY_PLAIN'
  '-L|TINY_PLAIN:STRING=shown|TINY_ADVANCED'
  '-LH|// A plain setting?TINY_PLAIN:STRING=shown|TINY_ADVANCED'
  '-LA|TINY_ADVANCED:STRING=hidden|// An advanced setting'
  '-LAH|// An advanced setting?TINY_ADVANCED:STRING=hidden|'
)
for listing in "${listings[@]}"; do
  IFS='|' read -r option shown hidden <<<"$listing"
  options=()
  [ "$option" = - ] || options=("$option")
  run env PATH="$PATH" bash "$tiny/scripts/build.sh" tiny-build "${options[@]}"
  [ "$rc" -eq 0 ] || fail "build.sh $option with cmake: exit status $rc: ${err:0:300}"
  [[ $out == *$shown* ]] || fail "build.sh $option with cmake: '$shown' not shown: ${out:0:500}"
  [[ -z $hidden || $out != *"$hidden"* ]] || fail "build.sh $option with cmake: '$hidden' shown: ${out:0:500}"
done

# install-deps.sh as an unprivileged user: as nobody when this runs as root.
as_user=()
if [ "$EUID" -eq 0 ]; then
  if command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  elif command -v runuser >/dev/null; then
    as_user=(runuser -u nobody --)
  else
    fail "neither setpriv nor runuser is there to drop root"
  fi
fi
if [ "${#as_user[@]}" -gt 0 ]; then
  [ "$("${as_user[@]}" "$BASH" -c 'echo "$EUID"')" = 65534 ] || fail "${as_user[*]} did not drop root"
fi
cp "$src/scripts/install-deps.sh" "$scratch/install-deps.sh"
chmod 644 "$scratch/install-deps.sh"
deps=$scratch/install-deps.sh

run "${as_user[@]}" "$BASH" "$deps"
[ "$rc" -eq 0 ] || fail "install-deps.sh unprivileged, every package present: exit status $rc: ${err:0:300}"
untouched "install-deps.sh unprivileged, every package present"

run "${as_user[@]}" env PATH="$scratch/one-missing:$PATH" "$BASH" "$deps"
[ "$rc" -eq 0 ] || fail "install-deps.sh through sudo: exit status $rc: ${err:0:300}"
expected='sudo apt-get update
apt-get update
  DEBIAN_FRONTEND=
sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends jq
apt-get install -y --no-install-recommends jq
  DEBIAN_FRONTEND=noninteractive'
[ "$log" = "$expected" ] || fail "install-deps.sh through sudo: calls
$log"

run "${as_user[@]}" env PATH="$scratch/one-missing-no-sudo" "$BASH" "$deps"
[ "$rc" -ne 0 ] || fail "install-deps.sh without root or sudo: exit status 0"
[[ $err == *jq* && $err == *"root or sudo"* ]] || fail "install-deps.sh without root or sudo: ${err:0:300}"
untouched "install-deps.sh without root or sudo"

if [ "$EUID" -eq 0 ]; then
  run env PATH="$scratch/one-missing:$PATH" "$BASH" "$deps"
  [ "$rc" -eq 0 ] || fail "install-deps.sh as root: exit status $rc: ${err:0:300}"
  expected='apt-get update
  DEBIAN_FRONTEND=
apt-get install -y --no-install-recommends jq
  DEBIAN_FRONTEND=noninteractive'
  [ "$log" = "$expected" ] || fail "install-deps.sh as root: calls
$log"
fi

# This test's folder goes also when its process group is killed (as ctest's is by hand
# or on a timeout): a run of it, in a session of its own with a folder of this test as its
# TMPDIR, is killed once it has run its first script, and leaves nothing there.
if [ -z "${ZELKORA_SCRIPTS_TEST_KILLED:-}" ]; then
  killed_tmp=$scratch/killed
  mkdir "$killed_tmp"
  ZELKORA_SCRIPTS_TEST_KILLED=1 TMPDIR=$killed_tmp setsid bash "$0" "$src" "$bench_program" >/dev/null 2>&1 </dev/null &
  killed=$!
  midway=
  for _ in $(seq 500); do
    if compgen -G "$killed_tmp/*/cwd" >/dev/null; then
      midway=1
      break
    fi
    kill -0 "$killed" 2>/dev/null || break
    sleep 0.02
  done
  kill -KILL -- -"$killed" 2>/dev/null
  wait "$killed" 2>/dev/null
  if [ -z "$midway" ]; then
    fail "the killed run of this test ran no script in 10 s"
  else
    for _ in $(seq 500); do
      left=$(ls -A "$killed_tmp")
      [ -n "$left" ] || break
      sleep 0.02
    done
    [ -z "$left" ] || fail "a killed run of this test left in its TMPDIR: $left"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "scripts: ok"
