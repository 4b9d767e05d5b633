#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the example writer
# against the installed files only, once with pkg-config and once with
# find_package(vq); both programs must load the installed library by its
# SONAME and run. The installed programs must find the library beside them.
# Usage: install_check.sh <build dir> <source root> <C compiler> [compiler and linker flags]
set -euo pipefail
build=$1; src=$2; cc=$3; flags=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "install check: $*" >&2; exit 1; }
# The file of libvqapi32 that a program loads, links resolved.
loaded() {
  local path
  path=$(LD_LIBRARY_PATH=${2:-} ldd "$1" | awk '$1 == "libvqapi32.so.3" {print $3}')
  [ -n "$path" ] && readlink -f "$path"
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install failed"; }
# The example is copied out so that nothing can reach the source tree's headers.
cp "$src/examples/bufwrite.c" "$tmp/bufwrite.c"

lib=$(ls "$prefix"/lib*/libvqapi32.so.*.*.* 2>/dev/null | head -1)
[ -n "$lib" ] || fail "no versioned libvqapi32.so under $prefix"
libdir=$(dirname "$lib")
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libvqapi32.so.3 ] || fail "SONAME is '$soname', not libvqapi32.so.3"
[ -L "$libdir/libvqapi32.so" ] && [ -L "$libdir/libvqapi32.so.3" ] || fail "the library's links are missing"
[ -f "$prefix/include/vqapi32.h" ] || fail "the public header is not installed"
[ -x "$prefix/bin/vqrelay" ] || fail "vqrelay is not installed"
[ "$(loaded "$prefix/bin/vqrelay")" = "$lib" ] || fail "the installed vqrelay does not find the installed library"

# pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion vqapi32)" = "$(sed -n 's/^project(vq VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
  fail "pkg-config reports version $(pkg-config --modversion vqapi32)"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags "$tmp/bufwrite.c" -o "$tmp/bufwrite-pc" $(pkg-config --cflags --libs vqapi32)

# find_package(vq).
cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DVQ_EXAMPLE="$tmp/bufwrite.c" >"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; fail "the consumer project does not configure against the installed package"; }
cmake --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "the consumer does not build"; }

mkdir "$tmp/sysroot"
for program in "$tmp/bufwrite-pc" "$tmp/consumer/bufwrite"; do
  [ "$(loaded "$program" "$libdir")" = "$lib" ] || fail "$program does not load the installed library"
  out=$(LD_LIBRARY_PATH=$libdir VQ_SYSROOT=$tmp/sysroot "$program" 1 0)
  [ "$out" = "bufwrite: 0 of 0 writes to point 1 stored" ] || fail "$program printed '$out'"
done
echo "installed into a temporary prefix; the example builds and runs with pkg-config and with find_package(vq)"
