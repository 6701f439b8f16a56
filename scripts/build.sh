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
  echo "build.sh: the first argument is the build folder" >&2
  usage >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$dir" -DZELKORA_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
