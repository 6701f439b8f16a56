#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a small C consumer
# against it twice: through pkg-config and through the CMake package. Checks the
# pkg-config file's private requirement, and that the program's own functions are
# not declared for consumers.
set -euo pipefail
build_dir=$1
# A library built with sanitizers needs their runtime in the consumer too.
sanitize=${2:-}
cflags=()
[ -n "$sanitize" ] && cflags=(-fsanitize="$sanitize")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
lib=$(ls -d "$work"/prefix/lib*/ | head -n 1)
lib=${lib%/}

# The soname chain: libZelkora_SDK.so -> .so.1 -> .so.1.1
[ "$(readlink "$lib/libZelkora_SDK.so")" = libZelkora_SDK.so.1 ]
[ "$(readlink "$lib/libZelkora_SDK.so.1")" = libZelkora_SDK.so.1.1 ]
objdump -p "$lib/libZelkora_SDK.so.1.1" | grep -q 'SONAME *libZelkora_SDK.so.1$'
[ -f "$work/prefix/include/zelkora/Zelkora_SDK.h" ]
[ -f "$work/prefix/include/zelkora/json/json.h" ]

export PKG_CONFIG_PATH="$lib/pkgconfig"
# pkg-config writes a blank inside a path as "\ " (the prefix may lie under such a
# path); read without -r keeps it in its word, as the shell would.
# shellcheck disable=SC2162
read -a pc_flags <<<"$(pkg-config --cflags --libs zelkora_sdk)"
cc -std=c99 -Wall -Wextra -Werror "${cflags[@]}" -o "$work/consumer-pc" "$here/consumer.c" "${pc_flags[@]}"
LD_LIBRARY_PATH="$lib" "$work/consumer-pc"

# The library needs libcrypto; a static link of a consumer gets it through pkg-config.
[ "$(pkg-config --print-requires-private zelkora_sdk)" = libcrypto ]
pkg-config --static --libs zelkora_sdk | grep -q -- '-lcrypto'

# The program's own digest signing is neither in the library nor declared for its
# consumers: calling it is a compile error, not a link error. gcc 12 only warns about
# an implicit declaration in C99, so the warning is made the error that gcc 14 and
# clang 16 make it by default.
# shellcheck disable=SC2162
read -a pc_cflags <<<"$(pkg-config --cflags zelkora_sdk)"
if cc -std=c99 -Werror=implicit-function-declaration "${cflags[@]}" "${pc_cflags[@]}" \
  -c -o "$work/sign_ret_string.o" "$here/sign_ret_string.c" 2>"$work/sign_ret_string.err"; then
  echo "install consumer: SignRetString is declared for consumers of the library" >&2
  exit 1
fi
grep -q "implicit declaration of function .SignRetString" "$work/sign_ret_string.err" ||
  { cat "$work/sign_ret_string.err" >&2; exit 1; }

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_FLAGS="${cflags[*]}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$lib" "$work/cmake-build/consumer"
echo "install consumer: ok"
