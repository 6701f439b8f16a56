#!/usr/bin/env bash
# Installs the dependencies, builds the library, and shows it at work: an
# application built against the installed library prints the version text and
# derives an address.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKORA_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
bash "$root/tests/install/run.sh" "$build"
