#!/usr/bin/env bash
# libvqlogin.so exports exactly the names of login/vqlogin.ordinals (C++
# names compared by their demangled signatures), each ordinal once.
# Usage: exports_check.sh <libvqlogin.so> <source root>
set -euo pipefail
lib=$1; src=$2
table=$src/login/vqlogin.ordinals
rows=$(sed 's/#.*//; s/^[ \t]*//; s/[ \t]*$//' "$table" | awk 'NF')
want=$(echo "$rows" | sed 's/[ \t]\+[0-9]\+$//' | sort -u)
have=$(nm -DC --defined-only "$lib" | awk '$2 ~ /^[TDBVWiu]$/' | cut -d' ' -f3- | sed 's/@.*//' | sort -u || true)
if [ "$want" != "$have" ]; then
  echo "exported names differ from login/vqlogin.ordinals:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
dups=$(echo "$rows" | awk '{print $NF}' | sort | uniq -d)
if [ -n "$dups" ]; then echo "ordinals used twice: $dups"; exit 1; fi
echo "exports match login/vqlogin.ordinals"
