#!/usr/bin/env bash
# Usage: scripts/build.sh <build-dir> [cmake options...]
#        scripts/build.sh -h | --help
# Configures and builds one tree in <build-dir>, with warnings as errors and one
# job per processor; the cmake options (e.g. -DCMAKE_BUILD_TYPE=Release,
# -DZELKORA_BUILD_TESTS=OFF, --log-level DEBUG; those of a configure, but -S and -B,
# a value in the same word or the next) go to the configure step, whose messages show
# only with -L, -LA, -LH or -LAH, for the cache variables that these list.
set -euo pipefail

. "$(dirname "$0")/lib/usage.bash"
# An option in the folder's place would become a folder of that name.
if [ $# -eq 0 ] || [[ $1 == -* ]]; then
  refuse "the first argument is the build folder"
fi
# The options of a configure by cmake 3.25, less -S and -B, which this script gives: cmake
# itself would end with its own error on another word, and would take a bare word as one
# more path and ignore it, after a whole configure. A bare word is only good as the value
# of an option that takes it as the next word; such an option needs one.
value=
listed=
for arg in "${@:2}"; do
  if [ -n "$value" ]; then
    value=
    continue
  fi
  case $arg in
    -C | -D | -U | -G | -T | -A | --toolchain | --install-prefix | --preset | --graphviz | --log-level | --loglevel | \
      --debug-find-pkg | --debug-find-var | --trace-format | --trace-source | --trace-redirect | \
      --profiling-format | --profiling-output) value=$arg ;;
    -[CDUGTAW]?* | --toolchain=* | --install-prefix=* | --preset=* | --graphviz=* | --log-level=* | --loglevel=* | \
      --debug-find-pkg=* | --debug-find-var=* | --trace-format=* | --trace-source=* | --trace-redirect=* | \
      --profiling-format=* | --profiling-output=*) ;;
    -L | -LA | -LH | -LAH) listed=1 ;;
    -N | --fresh | --log-context | --debug-trycompile | --debug-output | --debug-find | \
      --trace | --trace-expand | --warn-uninitialized | --warn-unused-vars | --no-warn-unused-cli | \
      --check-system-vars | --compile-no-warning-as-error) ;;
    -S* | -B*) refuse "the source is this checkout and the build folder the first argument, not '$arg'" ;;
    *) refuse "'$arg' is no cmake option" ;;
  esac
done
[ -z "$value" ] || refuse "'$value' needs a value as the next word"
unset arg value

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=$(nproc 2>/dev/null || echo 2)
# The configure's messages are left out, unless -L or its kin ask for the cache
# variables, which cmake lists after them.
if [ -n "$listed" ]; then
  cmake -S "$root" -B "$dir" -DZELKORA_WERROR=ON "$@"
else
  cmake -S "$root" -B "$dir" -DZELKORA_WERROR=ON "$@" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
