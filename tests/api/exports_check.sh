#!/usr/bin/env bash
# The shared library exports exactly the names of its ordinal tables and the
# data records named after them.
# Usage: exports_check.sh <library.so> <source root> [<data record>...]
set -euo pipefail
lib=$1; src=$2; shift 2
tables() { shopt -s nullglob; cat /dev/null "$src"/api/*.ordinals "$src"/api/*/*.ordinals "$src"/buffering/*.ordinals; }
want=$( (tables | sed 's/#.*//' | awk 'NF{print $1}'; [ $# -eq 0 ] || printf '%s\n' "$@") | sort -u)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDRBVWiu]$/ {print $3}' | sed 's/@.*//' | sort -u || true)
if [ "$want" != "$have" ]; then
  echo "exported names differ from the ordinal tables:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
dups=$(tables | sed 's/#.*//' | awk 'NF>=2{print $2}' | sort | uniq -d)
if [ -n "$dups" ]; then echo "ordinals used twice: $dups"; exit 1; fi
echo "exports match the ordinal tables"
