#!/usr/bin/env bash
# Usage: scripts/build.sh <build-dir> [cmake options...]
#        scripts/build.sh -h | --help
# Configures and builds one tree in <build-dir>, with warnings as errors and one
# job per processor; the cmake options (e.g. -DCMAKE_BUILD_TYPE=Release,
# -DZELKORA_BUILD_TESTS=OFF) go to the configure step.
set -euo pipefail

. "$(dirname "$0")/lib/usage.bash"
# An option in the folder's place would become a folder of that name.
if [ $# -eq 0 ] || [[ $1 == -* ]]; then
  refuse "the first argument is the build folder"
fi
# cmake refuses an unknown option itself, before any work, but takes a bare word as
# one more path and ignores it, after a whole configure. A bare word is only good as
# the value of an option that takes it as the next word.
value=
for arg in "${@:2}"; do
  if [ -n "$value" ]; then
    value=
  elif [[ $arg != -* ]]; then
    refuse "'$arg' is no cmake option"
  else
    case $arg in -C | -D | -U | -G | -T | -A | --toolchain | --install-prefix | --preset) value=1 ;; esac
  fi
done
unset arg value

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$dir" -DZELKORA_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
