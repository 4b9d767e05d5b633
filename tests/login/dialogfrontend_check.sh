#!/usr/bin/env bash
# A VQ_DIALOGS value that gives no front end, as a person meets it:
# examples/connections (a registered process that opens the Connections and
# the Tag Search dialogs) with a table of values that name no front end and
# of scripts that cannot be read. Each says so once on standard error and
# once in vqpc.log, naming the value and what is accepted (or the script and
# why it cannot be read), and the openers then fail exactly as they do with
# no front end at all: the same output and exit status as a run whose
# terminal front end has no terminal.
# Usage: dialogfrontend_check.sh <connections program>
set -euo pipefail
program=$1

root=$(mktemp -d)
trap 'chmod -R u+rwx "$root"; rm -rf "$root"' EXIT
mkdir -p "$root/windows" "$root/drive_c/VQPC/dat" "$root/adirectory"
printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' > "$root/windows/VQPC.INI"
# A server nobody listens on: no dialog connects anyway.
printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,9\r\n' \
  > "$root/drive_c/VQPC/dat/vqlogin.ini"
log="$root/drive_c/VQPC/dat/vqpc.log"

# Runs the program with the value; its output (both streams) and exit status
# go to $root/out.txt and $root/status, its standard error alone to err.txt.
run() {
  rm -f "$log"
  set +e
  VQ_SYSROOT="$root" VQ_DIALOGS="$1" "$program" < /dev/null > "$root/stdout.txt" 2> "$root/err.txt"
  echo $? > "$root/status"
  set -e
}

fail() {
  echo "VQ_DIALOGS=$1: $2"
  echo "--- standard error"; cat "$root/err.txt"
  echo "--- vqpc.log"; cat "$log" 2>/dev/null || true
  exit 1
}

# Without a terminal the terminal front end shows nothing: what the openers
# do without a front end.
run terminal
[ ! -s "$log" ] || fail terminal "a run without a front end wrote to vqpc.log"
cp "$root/stdout.txt" "$root/base.stdout"
cp "$root/err.txt" "$root/base.err"
basestatus=$(cat "$root/status")
grep -q 'the Tag Search dialog gives -4' "$root/base.err" || fail terminal "the baseline did not fail its opener"

# The value, and the line it must give.
check() {
  local value=$1 said=$2
  run "$value"
  [ "$(cat "$root/status")" = "$basestatus" ] || fail "$value" "exit status $(cat "$root/status"), not $basestatus"
  cmp -s "$root/stdout.txt" "$root/base.stdout" || fail "$value" "standard output differs from a run without a front end"
  # Standard error: the line once, then exactly what a run without a front
  # end writes.
  [ "$(grep -cxF -- "$said" "$root/err.txt")" = 1 ] || fail "$value" "standard error does not say once: $said"
  grep -vxF -- "$said" "$root/err.txt" | cmp -s - "$root/base.err" ||
    fail "$value" "standard error differs from a run without a front end beyond the line"
  # vqpc.log: records end in CR LF.
  [ "$(tr -d '\r' < "$log" | grep -cxF -- "$said")" = 1 ] || fail "$value" "vqpc.log does not say once: $said"
}

accepted="(accepted: terminal, script:<file>); no dialog is shown."
for value in termnial bogus Terminal script 'terminal '; do
  check "$value" "VQ_DIALOGS=$value names no front end $accepted"
done

check "script:$root/nosuchscript" \
  "VQ_DIALOGS=script:$root/nosuchscript: the dialog script $root/nosuchscript cannot be read (No such file or directory); no dialog is shown."
check "script:" "VQ_DIALOGS=script:: the dialog script  cannot be read (No such file or directory); no dialog is shown."
check "script:$root/adirectory" \
  "VQ_DIALOGS=script:$root/adirectory: the dialog script $root/adirectory cannot be read (Is a directory); no dialog is shown."
# Permissions do not stop root.
if [ "$(id -u)" != 0 ]; then
  printf 'click 2\n' > "$root/locked"
  chmod 000 "$root/locked"
  check "script:$root/locked" \
    "VQ_DIALOGS=script:$root/locked: the dialog script $root/locked cannot be read (Permission denied); no dialog is shown."
fi

# A script that can be read is a front end: nothing is said, and the
# dialogs run (the empty script cancels them).
: > "$root/empty"
run "script:$root/empty"
! grep -q 'VQ_DIALOGS' "$root/err.txt" || fail "script:$root/empty" "a readable script was reported"
! grep -q 'VQ_DIALOGS' "$log" 2>/dev/null || fail "script:$root/empty" "a readable script was logged"
grep -q '^open ' "$root/err.txt" || fail "script:$root/empty" "no dialog was shown"
echo "every value that gives no front end is said once on standard error and in vqpc.log"
