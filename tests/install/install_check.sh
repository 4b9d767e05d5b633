#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what is there: the
# libraries vqapi32, vqreg and vqlogin, each versioned with its SONAME and
# links, its public header and its pkg-config file; the programs, which find
# the installed libraries (and those the libraries link) by themselves; the
# systemd units of vqrelay and vqlogsrv, which run the installed programs;
# the README, the configuration reference and the examples under
# share/doc/vq; the manual pages under share/man. Then builds the example
# writer against the installed files only, once with pkg-config and once
# with find_package(vq), and runs both;
# the Connections example (vqlogin) and a C++ program of the registry
# (vqreg) are built the same two ways.
# Usage: install_check.sh <build dir> <source root> <C compiler> <C++ compiler> [compiler and linker flags]
set -euo pipefail
build=$1; src=$2; cc=$3; cxx=$4; flags=${5:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "install check: $*" >&2; exit 1; }
major=$(sed -n 's/^project(vq VERSION \([0-9]*\).*/\1/p' "$src/CMakeLists.txt")
version=$(sed -n 's/^project(vq VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
# The file of the library lib<name> that a program or library loads, links
# resolved.
loaded() {
  local path
  path=$(LD_LIBRARY_PATH=${3:-} ldd "$1" | awk -v so="lib$2.so.$major" '$1 == so {print $3}')
  [ -n "$path" ] && readlink -f "$path"
}

. "$src/tests/install/tempinstall.sh"
temp_install "$build" "$prefix" "$tmp" || fail "cmake --install failed"
# The example is copied out so that nothing can reach the source tree's headers.
cp "$src/examples/bufwrite.c" "$tmp/bufwrite.c"

libdir=$(dirname "$(ls "$prefix"/lib*/libvqapi32.so 2>/dev/null | head -1)")
[ -d "$libdir" ] || fail "no libvqapi32.so under $prefix"
for name in vqapi32 vqreg vqlogin; do
  lib=$libdir/lib$name.so.$version
  [ -f "$lib" ] || fail "lib$name.so.$version is not installed"
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "the SONAME of lib$name is '$soname', not lib$name.so.$major"
  [ -L "$libdir/lib$name.so" ] && [ -L "$libdir/lib$name.so.$major" ] || fail "the links of lib$name are missing"
  [ -f "$prefix/include/$name.h" ] || fail "the public header $name.h is not installed"
  [ -f "$libdir/pkgconfig/$name.pc" ] || fail "$name.pc is not installed"
done
for program in vqrelay vqlogsrv vqrelayctl vqpeek; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
done
# The systemd units, each running its program as installed.
for program in vqrelay vqlogsrv; do
  unit=$VQ_UNITS/$program.service
  [ -f "$unit" ] || fail "$program.service is not installed in $VQ_UNITS"
  [ "$(python3 "$src/tests/install/unitfile.py" "$unit" execstart | tr '\0' ' ')" = "$prefix/bin/$program " ] ||
    fail "the ExecStart of $program.service does not run $prefix/bin/$program"
done
# The user documentation and the examples, as they stand in the source tree.
for doc in README.md doc/configuration.md examples/quickstart.c examples/bufwrite.c examples/connections.c; do
  cmp -s "$src/$doc" "$prefix/share/doc/vq/${doc#doc/}" || fail "$doc is not installed under share/doc/vq"
done
# The manual pages: the programs' as they stand in doc/man, vqconfig(5) and
# vqcodes(7) as the build wrote them; man finds each under the prefix's
# share/man.
for page in vqrelay.1 vqrelayctl.1 vqlogsrv.1 vqpeek.1 vqconfig.5 vqcodes.7; do
  from=$src/doc/man/$page
  [ "${page##*.}" = 1 ] || from=$build/man/$page
  cmp -s "$from" "$prefix/share/man/man${page##*.}/$page" || fail "$page is not installed under share/man/man${page##*.}"
  if command -v man >/dev/null; then
    [ "$(MANPATH=$prefix/share/man man -w "${page##*.}" "${page%.*}" 2>/dev/null)" = "$prefix/share/man/man${page##*.}/$page" ] ||
      fail "man ${page##*.} ${page%.*} does not find the installed page"
  fi
done
# Each installed library and program loads the installed libraries it links.
for file in "$libdir/libvqreg.so.$version" "$libdir/libvqlogin.so.$version" "$prefix"/bin/*; do
  ! ldd "$file" | grep -q 'not found' || fail "$file does not find what it links: $(ldd "$file" | grep 'not found')"
  for name in vqapi32 vqreg vqlogin; do
    if ldd "$file" | grep -q "lib$name\.so"; then
      [ "$(loaded "$file" "$name")" = "$libdir/lib$name.so.$version" ] || fail "$file does not load the installed lib$name"
    fi
  done
done

# pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
for name in vqapi32 vqreg vqlogin; do
  [ "$(pkg-config --modversion $name)" = "$version" ] || fail "pkg-config reports version $(pkg-config --modversion $name) for $name"
done
cp "$src/examples/connections.c" "$tmp/connections.c"
# A registry program: the C++ header and the library alone.
cat >"$tmp/registry.cpp" <<'END'
#include <vqreg.h>
#include <cstdio>
int main() {
  char text[8];
  int len = sizeof text;
  std::printf("%d\n", int(VQRegGetLastErrorMessage(text, &len)));
  return 0;
}
END
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags "$tmp/bufwrite.c" -o "$tmp/bufwrite-pc" $(pkg-config --cflags --libs vqapi32)
# The quick start as installed, as the README builds it.
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags "$prefix/share/doc/vq/examples/quickstart.c" -o "$tmp/quickstart-pc" \
  $(pkg-config --cflags --libs vqapi32)
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $flags "$tmp/connections.c" -o "$tmp/connections-pc" $(pkg-config --cflags --libs vqlogin vqapi32)
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -Wall -Wextra -Werror $flags "$tmp/registry.cpp" -o "$tmp/registry-pc" $(pkg-config --cflags --libs vqreg)

# find_package(vq).
cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DVQ_EXAMPLE="$tmp/bufwrite.c" -DVQ_LOGIN_EXAMPLE="$tmp/connections.c" -DVQ_REG_EXAMPLE="$tmp/registry.cpp" >"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; fail "the consumer project does not configure against the installed package"; }
cmake --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "the consumer does not build"; }

mkdir "$tmp/sysroot"
for program in "$tmp/bufwrite-pc" "$tmp/consumer/bufwrite"; do
  [ "$(loaded "$program" vqapi32 "$libdir")" = "$libdir/libvqapi32.so.$version" ] || fail "$program does not load the installed library"
  out=$(LD_LIBRARY_PATH=$libdir VQ_SYSROOT=$tmp/sysroot "$program" 1 0)
  [ "$out" = "bufwrite: 0 of 0 writes to point 1 stored" ] || fail "$program printed '$out'"
done
for program in "$tmp/connections-pc" "$tmp/consumer/connections"; do
  [ "$(loaded "$program" vqlogin "$libdir")" = "$libdir/libvqlogin.so.$version" ] || fail "$program does not load the installed vqlogin"
done
# 108: no last error yet in the process.
for program in "$tmp/registry-pc" "$tmp/consumer/registry"; do
  [ "$(loaded "$program" vqreg "$libdir")" = "$libdir/libvqreg.so.$version" ] || fail "$program does not load the installed vqreg"
  out=$(LD_LIBRARY_PATH=$libdir VQ_SYSROOT=$tmp/sysroot "$program")
  [ "$out" = 108 ] || fail "$program printed '$out'"
done
echo "installed into a temporary prefix: the three libraries, their headers, the programs, their systemd units, the documentation and the manual pages; the examples build and run with pkg-config and with find_package(vq)"
