#!/usr/bin/env bash
# Usage: scripts/install-deps.sh [-h | --help]
# Installs every Debian package the build, the tests and the benchmarks need.
# When all of them are installed it changes nothing and asks neither apt-get nor
# sudo, so that any user can run it. Otherwise it runs apt-get update and installs
# the missing ones, as root or through sudo; without either it names them and fails.
set -euo pipefail

usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
for arg in "$@"; do
  case $arg in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
if [ $# -gt 0 ]; then
  echo "install-deps.sh: unknown argument '$1'" >&2
  usage >&2
  exit 2
fi

packages=(
  build-essential cmake pkg-config
  libssl-dev openssl libcurl4-openssl-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libcpp-httplib-dev tinyproxy libsqlite3-dev sqlite3
  nlohmann-json3-dev hyperfine jq locales
)

# dpkg-query only reads the package database, once for all of them (it fails for
# a name it has never seen, and still lists the others). A package installed for two
# architectures has a line for each.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "$status" != "install ok installed" ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

if [ "$EUID" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
  echo "install-deps.sh: installing them needs root or sudo; run this script as root, or have them installed" >&2
  exit 1
fi

# sudo clears the environment, so the front-end setting goes through env.
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
