#!/usr/bin/env bash
# The main road, said in words: snapshot writes that an application makes
# through vqapi32 with buffering on are stored in the shared buffers, and
# vqrelay delivers them to the server over its own connection.
#
# Builds everything, then in a machine root of its own starts the loopback
# test server (standing in for a historian server) and vqrelay against it,
# runs the example writer, and reports how many writes were made, how many
# arrived at the server over vqrelay's connection and in how many requests,
# and the point's value read back from the server, also with vqpeek, the
# snapshot test program. Stops what it started by
# PID and removes the machine root and its shared objects. Exit status 0 when
# every write arrived, 1 when any did not (or nothing could be started);
# a failure ends with one line "FAILED: <step>: <why>", after the last line
# vqrelay logged. On SIGINT or SIGTERM it stops everything it started, says
# "interrupted" and exits with 130 or 143.
#
#   ./run.sh [--no-build]     --no-build: the programs in $BUILD as they are
#
# VQ_RUN_FAULT=refuse (for the test suite) has the test server refuse
# connections before vqrelay starts.
# The benchmarks have their own command: bench/run build.
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${BUILD:-build}
POINT=2
COUNT=500
STEP="building"
BUILDPID=
CHILDPID=
SAID=

# What the script says goes to its standard output as it was at the start
# (fd 3), also from a trap that runs while a command's output is redirected.
exec 3>&1
say() { printf '%s\n' "$*" >&3; }

# The programs this script runs in the foreground (the build, the writer,
# vqpeek) run as background jobs that it waits for, so that a signal is
# handled at once; the build in a process group of its own, ended as a whole.
runwaiting() {
  "$@" &
  CHILDPID=$!
  local rc=0
  wait "$CHILDPID" || rc=$?
  CHILDPID=
  return $rc
}

stopstarted() {
  [ -z "$BUILDPID" ] || kill -TERM -- "-$BUILDPID" 2>/dev/null || true
  [ -z "$CHILDPID" ] || kill -TERM "$CHILDPID" 2>/dev/null || true
  [ -z "${RL_ROOT:-}" ] || relay_cleanup
}

# What vqrelay logged last (each line it logs goes to its standard error too).
relaylast() {
  local line
  [ -n "${RL_ROOT:-}" ] && [ -s "$RL_ROOT/relay.out" ] || return 0
  line=$(tail -n 1 "$RL_ROOT/relay.out" | tr -d '\r')
  say "vqrelay's last log line: $line"
}

fail() {
  local why=$*
  if [ -n "${RL_SERVER_PID:-}" ] && ! kill -0 "$RL_SERVER_PID" 2>/dev/null; then
    why="$why (the test server, PID $RL_SERVER_PID, has ended)"
  fi
  relaylast
  say "FAILED: $STEP: $why"
  SAID=1
  exit 1
}

onexit() {
  local rc=$?
  trap - EXIT INT TERM
  if [ $rc -ne 0 ] && [ -z "$SAID" ]; then
    relaylast
    say "FAILED: $STEP: a command failed (exit status $rc)"
  fi
  stopstarted
  [ $rc -eq 0 ] || exit 1
}

interrupted() {
  # A subshell that caught the signal before it dropped the traps leaves the
  # clean-up and the word to the script itself.
  [ "$BASHPID" = "$$" ] || exit "$1"
  # The signals stay caught (a shell whose SIGINT is no longer trapped ends
  # itself by it after its next command): the clean-up is not cut short.
  trap - EXIT
  trap : INT TERM
  stopstarted
  say "interrupted"
  exit "$1"
}
trap onexit EXIT
trap 'interrupted 130' INT
trap 'interrupted 143' TERM

# One control command to the test server; its answer in the variable named.
server() {
  local answer
  answer=$(ctl "$2" 2>&1) || fail "the test server does not answer on its control port $RL_CONTROL ($answer)"
  printf -v "$1" '%s' "$answer"
}

if [ "${1:-}" != --no-build ]; then
  say "Building into $BUILD/ (cmake, ninja; the first build takes a few minutes)..."
  mkdir -p "$BUILD"
  setsid bash -c 'cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON &&
                  cmake --build "$1" -j "$(nproc)"' build "$BUILD" >"$BUILD/run.sh.log" 2>&1 &
  BUILDPID=$!
  rc=0
  wait "$BUILDPID" || rc=$?
  BUILDPID=
  if [ $rc -ne 0 ]; then
    tail -n 40 "$BUILD/run.sh.log" >&3
    fail "the build failed (its output: $BUILD/run.sh.log)"
  fi
fi

. tests/services/relaylib.sh
STEP="starting the test server"
relay_begin "$PWD"
# relay_begin's clean-up runs from this script's own traps.
trap onexit EXIT
say "Machine root of this run (VQ_SYSROOT): $RL_ROOT"

relay_server
# A server of major version 2: snapshots are delivered with the classic put.
server _ 'set {"serverversion": null}'
# What the two points read back at the end had archived before this run;
# the server archives every value written to a point from then on.
server _ 'setpoint {"number": 1, "archive": [[899999400, 41.0, 0], [899999700, 41.75, 0], [900000000, 42.5, 0]]}'
server _ 'setpoint {"number": 2, "archive": [[899999900, 6.0, 0], [900000100, 7.0, 0]]}'
[ "${VQ_RUN_FAULT:-}" != refuse ] || server _ refuse
say "Started the loopback test server, standing in for a historian server: PID $RL_SERVER_PID, 127.0.0.1 port $RL_PORT."
relay_inis 5 SENDRATE=10 PAUSERATE=1 RETRYRATE=1
say "Wrote VQPC.INI, vqlogin.ini (the test server is the home server) and vqclient.ini ([APIBUFFER] BUFFERING=1)."

STEP="starting vqrelay"
relay_start "$BUILD/services/vqrelay" >/dev/null || fail "vqrelay did not start: $(tail -n 3 "$RL_ROOT/relay.out")"
say "Started vqrelay, the buffer server: PID $RL_RELAY_PID; its shared buffers are live."
STEP="waiting for vqrelay's connection"
# The waits end early when the test server is gone.
serverended() { ! kill -0 "$RL_SERVER_PID" 2>/dev/null; }
connected() { serverended || test "$(ctl connections)" -ge 1; }
arrived() { serverended || relay_arrived "$COUNT" "$POINT"; }
relay_wait_bounded 10 connected && ! serverended ||
  fail "vqrelay did not connect to the server at 127.0.0.1 port $RL_PORT (the home server of vqlogin.ini) within 10 s"
# Connections are numbered from 1 as the server accepts them: those accepted
# before the writer starts are vqrelay's.
server relayconns connections
say "vqrelay is connected to the server (connection 1$([ "$relayconns" -gt 1 ] && echo " to $relayconns"))."

STEP="running examples/bufwrite"
say "Running examples/bufwrite: $COUNT calls of vqsn_putsnapshot for point $POINT, values 1 to $COUNT..."
runwaiting "$BUILD/examples/bufwrite" "$POINT" "$COUNT" 1 >"$RL_ROOT/bufwrite.out" || true
written=$(cat "$RL_ROOT/bufwrite.out")
say "  $written"
made=$(sed -n 's/^bufwrite: \([0-9]*\) of .*/\1/p' <<<"$written")
made=${made:-0}

STEP="waiting for the writes to arrive"
say "Waiting up to 20 s for the server to hold value $COUNT for point $POINT..."
relay_wait_bounded 20 arrived || true
! serverended || fail "the writes cannot be counted"

STEP="reading what the server received"
server received received
relayrequests=0; relayvalues=0; otherrequests=0; othervalues=0
while read -r conn requests values; do
  if [ "$conn" -le "$relayconns" ]; then
    relayrequests=$((relayrequests + requests)); relayvalues=$((relayvalues + values))
  else
    otherrequests=$((otherrequests + requests)); othervalues=$((othervalues + values))
  fi
done < <(relay_tool puts "$POINT" <<<"$received")
say "Arrived at the server over vqrelay's connection: $relayvalues values for point $POINT in $relayrequests put-snapshot requests."
say "Over other connections (the writer's own): $othervalues values in $otherrequests requests."
server pointjson "point $POINT"
readback=$(python3 -c 'import json, sys; s = json.load(sys.stdin)["snapshot"]; print(s["value"], s["status"])' \
  <<<"$pointjson" 2>/dev/null) || fail "the test server's answer for point $POINT is not a point: $pointjson"
read -r value status <<<"$readback"
say "Read back from the server: point $POINT holds value $value, status $status."

# vqpeek reads through vqapi32 what the server now holds: the point's
# attributes, snapshot and archive value, for the written point and one more.
STEP="reading back with vqpeek"
server _ 'setpoint {"number": 2, "attributes": {"descriptor": "Written by bufwrite", "typecode": 8}}'
say "vqpeek, reading points COUNTER (point $POINT) and SINUSOID back from the server:"
rc=0
runwaiting "$BUILD/tools/vqpeek" 127.0.0.1 COUNTER SINUSOID </dev/null >"$RL_ROOT/vqpeek.out" || rc=$?
peek=$(cat "$RL_ROOT/vqpeek.out")
[ $rc -eq 0 ] || fail "vqpeek ended with exit status $rc"
sed '/^$/d; s/^/  /' <<<"$peek" >&3
say "  (The server archives every value written to a point; vqpeek's archive part is the value archived"
say "  before the snapshot: for COUNTER the value written before the last one.)"
peekvalue=$(sed -n 's/^  Value = *\([-0-9.]*\).*/\1/p' <<<"$peek" | head -n 1)

say "vqrelay's log (vqpc.log), its lines about its buffers and its connection:"
grep -a -e APIBUFFER -e onnect "$RL_DAT/vqpc.log" | tr -d '\r' | sed 's/^/  /' | tail -n 12 >&3 || true

STEP="stopping"
relay_stop && stopped="exit status 0" || stopped="exit status $?"
say "Stopped vqrelay with SIGTERM ($stopped)."
kill "$RL_SERVER_PID" && wait "$RL_SERVER_PID" 2>/dev/null || true
RL_SERVER_PID=
say "Stopped the test server."
root=$RL_ROOT
prefix=$(relay_tool objectprefix)
relay_cleanup
RL_ROOT=
left=$(find /dev/shm -maxdepth 1 -name "${prefix}*" | wc -l)
[ ! -e "$root" ] && [ "$left" -eq 0 ] || fail "the machine root or $left of its shared objects were left behind"
say "Removed the machine root and its shared objects: nothing is left behind."

if [ "$made" -eq "$COUNT" ] && [ "$relayvalues" -eq "$COUNT" ] && [ "$othervalues" -eq 0 ] &&
   [ "$value" = "$COUNT.0" ] && [ "$peekvalue" = "$COUNT" ]; then
  say "OK: all $COUNT writes were delivered by vqrelay, and the server holds the last one (vqpeek read it back)."
  exit 0
fi
STEP="counting"
fail "$made of $COUNT writes were made, $relayvalues arrived over vqrelay's connection, the server holds value $value, and vqpeek read ${peekvalue:-nothing}."
