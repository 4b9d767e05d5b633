#!/usr/bin/env bash
# libvqreg.so exports exactly the names of registry/vqreg.exports (C++
# members compared by their demangled signatures).
# Usage: exports_check.sh <libvqreg.so> <source root>
set -euo pipefail
lib=$1; src=$2
want=$(sed 's/#.*//; s/^[ \t]*//; s/[ \t]*$//' "$src/registry/vqreg.exports" | awk 'NF' | sort -u)
have=$(nm -DC --defined-only "$lib" | awk '$2 ~ /^[TDBVWiu]$/' | cut -d' ' -f3- | sed 's/@.*//' | sort -u || true)
if [ "$want" != "$have" ]; then
  echo "exported names differ from registry/vqreg.exports:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "exports match registry/vqreg.exports"
