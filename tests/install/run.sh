#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a small C consumer
# against it twice: through pkg-config and through the CMake package.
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
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "${cflags[@]}" -o "$work/consumer-pc" "$here/consumer.c" $(pkg-config --cflags --libs zelkora_sdk)
LD_LIBRARY_PATH="$lib" "$work/consumer-pc"

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_FLAGS="${cflags[*]}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$lib" "$work/cmake-build/consumer"
echo "install consumer: ok"
