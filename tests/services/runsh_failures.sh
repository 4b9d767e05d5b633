#!/usr/bin/env bash
# The main job's failure paths, with the real programs: ./run.sh --no-build
# against the build given, with
#   unreachable  the test server refusing connections (VQ_RUN_FAULT=refuse);
#   killed       the test server killed once vqrelay is connected;
#   sigint       SIGINT to run.sh's process group while it waits;
#   sigterm      SIGTERM to run.sh alone right after its start.
# Each ends with one clear last line and its exit code (1, 1, 130, 143), shows
# no Python traceback, and leaves no process, machine root or shared object.
#   runsh_failures.sh <source root> <build dir>
set -euo pipefail
src=$1; build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
runpid=
# run.sh runs in a process group of its own (see start): a case that fails
# ends that group, so nothing it started outlives the test.
trap '[ -z "$runpid" ] || kill -- "-$runpid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "$case: $*"; [ ! -f "$tmp/$case.out" ] || sed 's/^/  | /' "$tmp/$case.out"; exit 1; }

# Starts run.sh in a process group of its own, its output to $tmp/<case>.out.
# A background job of a script starts with SIGINT ignored, which a shell
# cannot trap: it is set back to the default first, as in a terminal.
python=$(python3 -c 'import sys; print(sys.executable)')  # not a wrapper script: exec keeps the PID
start() {
  env ${2:+"$2"} BUILD="$build" "$python" -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execv(sys.argv[1], sys.argv[1:])' "$src/run.sh" --no-build >"$tmp/$1.out" 2>&1 </dev/null &
  runpid=$!
}
# Waits (at most 120 s) until the output has a line matching the pattern.
waitfor() {
  local _
  for _ in $(seq 600); do
    grep -q -- "$1" "$tmp/$case.out" && return 0
    kill -0 "$runpid" 2>/dev/null || fail "ended before '$1'"
    sleep 0.2
  done
  fail "no '$1'"
}
# Waits (at most 120 s) for run.sh to end with the exit status given.
finish() {
  local rc=0 _
  for _ in $(seq 600); do
    kill -0 "$runpid" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$runpid" 2>/dev/null && fail "run.sh still running after 120 s"
  wait "$runpid" || rc=$?
  runpid=
  [ "$rc" -eq "$1" ] || fail "exit status $rc, not $1"
}
# What run.sh said it started is gone.
nothingleft() {
  local out=$tmp/$case.out root pid
  ! grep -q Traceback "$out" || fail "a Python traceback"
  root=$(sed -n 's/^Machine root of this run (VQ_SYSROOT): //p' "$out")
  [ -n "$root" ] || fail "no machine root"
  [ ! -e "$root" ] || fail "the machine root $root is left"
  [ "$(find /dev/shm -maxdepth 1 -name "$(VQ_SYSROOT=$root python3 "$src/tests/services/relaytool.py" objectprefix)*" | wc -l)" -eq 0 ] ||
    fail "shared objects are left"
  for pid in $(sed -n 's/.*: PID \([0-9]*\)[,;].*/\1/p' "$out"); do
    ! kill -0 "$pid" 2>/dev/null || fail "process $pid is left"
  done
}
lastline() { tail -n 1 "$tmp/$case.out"; }

case=unreachable
start $case VQ_RUN_FAULT=refuse
finish 1
nothingleft
port=$(sed -n 's/.*127\.0\.0\.1 port \([0-9]*\)\.$/\1/p' "$tmp/$case.out")
[ "$(lastline)" = "FAILED: waiting for vqrelay's connection: vqrelay did not connect to the server at 127.0.0.1 port $port (the home server of vqlogin.ini) within 10 s" ] ||
  fail "last line: $(lastline)"
[ "$(grep -c '^FAILED' "$tmp/$case.out")" -eq 1 ] || fail "more than one FAILED line"
grep -q "^vqrelay's last log line: .* vqrelay>VQ-API> " "$tmp/$case.out" || fail "no line of vqrelay's log"

case=killed
start $case
waitfor '^vqrelay is connected to the server'
serverpid=$(sed -n 's/.*test server, standing in for a historian server: PID \([0-9]*\),.*/\1/p' "$tmp/$case.out")
kill -KILL "$serverpid"
finish 1
nothingleft
lastline | grep -q "^FAILED: [a-z].*: .*(the test server, PID $serverpid, has ended)$" || fail "last line: $(lastline)"
[ "$(grep -c '^FAILED' "$tmp/$case.out")" -eq 1 ] || fail "more than one FAILED line"
grep -q "^vqrelay's last log line: " "$tmp/$case.out" || fail "no line of vqrelay's log"

case=sigint
start $case VQ_RUN_FAULT=refuse
waitfor '^Started vqrelay'
kill -INT -- "-$runpid"
finish 130
nothingleft
[ "$(lastline)" = interrupted ] || fail "last line: $(lastline)"
! grep -q -e '^FAILED' -e '^Stopped' "$tmp/$case.out" || fail "went on after the interrupt"

case=sigterm
start $case
waitfor '^Machine root of this run'
kill -TERM "$runpid"
finish 143
nothingleft
[ "$(lastline)" = interrupted ] || fail "last line: $(lastline)"
! grep -q -e '^FAILED' -e '^Running' "$tmp/$case.out" || fail "went on after the interrupt"
echo "run.sh: unreachable server, server killed, SIGINT and SIGTERM each end clearly and leave nothing"
