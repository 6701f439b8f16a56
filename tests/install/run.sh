#!/usr/bin/env bash
# Usage: tests/install/run.sh <build-dir> [sanitize] [own | absolute]
# Installs the library and builds consumers against the install: a C program through
# pkg-config, and through the CMake package the same C program and a C++11 program of
# the JSON headers; each line a consumer prints is labelled with its name. "own" (the
# default): the build's own install, moved after installing, as its relative install
# dirs keep it relocatable. "absolute": a second build of the project, installed with
# the absolute library and header dirs that packagers pass, which the install files use
# as they are; then configured for /usr, whose pkg-config file spells the dirs as
# pkg-config's system dirs, and from there installed elsewhere, relocatable. Also checks
# the soname chain, that the pkg-config file needs no other package's, and that the
# program's own functions are not declared for consumers.
set -euo pipefail
build_dir=$1
# A library built with sanitizers needs their runtime in the consumer too.
sanitize=${2:-}
mode=${3:-own}
case $mode in
  own | absolute) ;;
  *)
    echo "install consumer: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
cflags=()
[ -n "$sanitize" ] && cflags=(-fsanitize="$sanitize")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# SIGKILL skips the trap. The folder also goes then: a guard, in a session of its own out
# of reach of a signal to the test's process group, removes it once nothing holds the
# pipe that it reads any more, which this script and all it starts do (fd 9). What they
# write into temporary files (the compilers' assembly) goes into the folder too.
# shellcheck disable=SC2016 # $0 is the guard's own
exec 9> >(exec setsid sh -c 'read -r line; exec rm -rf -- "$0"' "$work" >/dev/null 2>&1)
export TMPDIR=$work

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}

# pkg-config with the install's own folder alone: a consumer of the shared library needs
# no other package's .pc file, whatever else the system has. Nor a sysroot or system dirs
# of the caller's: the dirs that pkg-config leaves out are its own.
pc() {
  env -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR -u PKG_CONFIG_SYSTEM_LIBRARY_PATH \
    -u PKG_CONFIG_SYSTEM_INCLUDE_PATH -u PKG_CONFIG_ALLOW_SYSTEM_LIBS -u PKG_CONFIG_ALLOW_SYSTEM_CFLAGS \
    PKG_CONFIG_LIBDIR="$pc_dir" pkg-config "$@"
}

# The words of a text, one blank between them (pkg-config ends its own with a blank).
words() {
  local w
  read -ra w <<<"$1"
  echo "${w[*]}"
}

# expect <what> <value> <wanted>: the script ends, saying what differs, unless they agree.
expect() {
  if [ "$2" != "$3" ]; then
    echo "install consumer: $1 is '$2', not '$3'" >&2
    exit 1
  fi
}

# run_consumer <label> <libdir> <program>: runs a consumer, its output labelled; its
# failure ends the script.
run_consumer() {
  local out
  out=$(LD_LIBRARY_PATH="$2" "$3")
  printf '%s: %s\n' "$1" "$out"
}

# check_install <name> <prefix> <libdir> <includedir>: the installed files and the
# consumers, built against them and run.
check_install() {
  local name=$1 prefix=$2 lib=$3 include=$4 pc_text pc_flags
  echo "install consumer: $name: $lib, $include"
  # The soname chain: libZelkora_SDK.so -> .so.1 -> .so.1.1
  [ "$(readlink "$lib/libZelkora_SDK.so")" = libZelkora_SDK.so.1 ]
  [ "$(readlink "$lib/libZelkora_SDK.so.1")" = libZelkora_SDK.so.1.1 ]
  objdump -p "$lib/libZelkora_SDK.so.1.1" | grep -q 'SONAME *libZelkora_SDK.so.1$'
  [ -f "$include/zelkora/Zelkora_SDK.h" ]
  [ -f "$include/zelkora/json/json.h" ]

  pc_dir=$lib/pkgconfig
  pc_text=$(pc --cflags --libs zelkora_sdk)
  echo "install consumer: $name: pkg-config: $pc_text"
  # pkg-config writes a blank inside a path as "\ " (the prefix may lie under such a
  # path); read without -r keeps it in its word, as the shell would.
  # shellcheck disable=SC2162
  read -a pc_flags <<<"$pc_text"
  cc -std=c99 -Wall -Wextra -Werror "${cflags[@]}" -o "$work/$name-pc" "$here/consumer.c" "${pc_flags[@]}"
  run_consumer "pkg-config C consumer" "$lib" "$work/$name-pc"

  # The program's own digest signing is neither in the library nor declared for its
  # consumers: calling it is a compile error, not a link error. gcc 12 only warns about
  # an implicit declaration in C99, so the warning is made the error that gcc 14 and
  # clang 16 make it by default.
  pc_text=$(pc --cflags zelkora_sdk)
  # shellcheck disable=SC2162
  read -a pc_flags <<<"$pc_text"
  if cc -std=c99 -Werror=implicit-function-declaration "${cflags[@]}" "${pc_flags[@]}" \
    -c -o "$work/sign_ret_string.o" "$here/sign_ret_string.c" 2>"$work/sign_ret_string.err"; then
    echo "install consumer: SignRetString is declared for consumers of the library" >&2
    exit 1
  fi
  grep -q "implicit declaration of function .SignRetString" "$work/sign_ret_string.err" ||
    { cat "$work/sign_ret_string.err" >&2; exit 1; }

  cmake -S "$here" -B "$work/$name-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="${cflags[*]}" -DCMAKE_CXX_FLAGS="${cflags[*]}" >/dev/null
  cmake --build "$work/$name-cmake" >/dev/null
  run_consumer "CMake C consumer" "$lib" "$work/$name-cmake/consumer"
  run_consumer "CMake C++ JSON consumer" "$lib" "$work/$name-cmake/json_consumer"
}

# The build's own install, at a prefix it was not configured for, then moved to a
# folder with a blank in its name.
if [ "$mode" = own ]; then
  libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
  includedir=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
  if [[ $libdir == /* || $includedir == /* ]]; then
    # --prefix would not keep such an install in the test's folder.
    echo "install consumer: the build has absolute install dirs; its own install is left out"
  else
    cmake --install "$build_dir" --prefix "$work/staged" >/dev/null
    prefix="$work/moved prefix"
    mv "$work/staged" "$prefix"
    check_install relocated "$prefix" "$prefix/$libdir" "$prefix/$includedir"
  fi
  echo "install consumer: ok"
  exit 0
fi

# A second build with the same compilers, unoptimized (what is checked is the install),
# configured once per row of library and header dirs, absolute and relative; @ stands for
# the row's prefix, whose name has a blank.
layouts=(
  "@/lib64|include"
  "lib|@/headers"
  "@/lib64|@/headers"
)
abs_build=$work/abs-build
generator=$(cache_value CMAKE_GENERATOR)
for i in "${!layouts[@]}"; do
  prefix="$work/abs $i"
  IFS='|' read -r libdir includedir <<<"${layouts[$i]//@/$prefix}"
  cmake -S "$source_dir" -B "$abs_build" -G "$generator" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER="$(cache_value CMAKE_C_COMPILER)" -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" \
    -DZELKORA_BUILD_TESTS=OFF -DZELKORA_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$libdir" -DCMAKE_INSTALL_INCLUDEDIR="$includedir" >/dev/null
  cmake --build "$abs_build" -j 4 >/dev/null
  cmake --install "$abs_build" >/dev/null
  [[ $libdir == /* ]] || libdir=$prefix/$libdir
  [[ $includedir == /* ]] || includedir=$prefix/$includedir
  check_install "abs-$i" "$prefix" "$libdir" "$includedir"
done

# The system's own prefix, /usr with Debian's multiarch library dir, as a package build
# configures it, installed into a staging folder (DESTDIR). pkg-config leaves its system
# dirs out of --libs and --cflags only as it spells them itself: a -L of the library dir
# kept there would come before other packages' own and link the system's copy of theirs.
cmake -S "$source_dir" -B "$abs_build" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu -DCMAKE_INSTALL_INCLUDEDIR=include >/dev/null
cmake --build "$abs_build" -j 4 >/dev/null
DESTDIR=$work/system cmake --install "$abs_build" >/dev/null
pc_dir=$work/system/usr/lib/x86_64-linux-gnu/pkgconfig
echo "install consumer: system: pkg-config: $(pc --cflags --libs zelkora_sdk)"
expect "the system install's libdir" "$(pc --variable libdir zelkora_sdk)" /usr/lib/x86_64-linux-gnu
expect "the system install's includedir" "$(pc --variable includedir zelkora_sdk)" /usr/include/zelkora
expect "the system install's --libs" "$(words "$(pc --libs zelkora_sdk)")" -lZelkora_SDK
expect "the system install's --cflags" "$(words "$(pc --cflags zelkora_sdk)")" -I/usr/include/zelkora
# The same build installed at another prefix stays relocatable: what is written follows the
# prefix installed to.
prefix="$work/abs ${#layouts[@]}"
cmake --install "$abs_build" --prefix "$prefix" >/dev/null
check_install "abs-${#layouts[@]}" "$prefix" "$prefix/lib/x86_64-linux-gnu" "$prefix/include"
echo "install consumer: ok"
