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
# every write arrived, 1 when any did not (or nothing could be started).
# The benchmarks have their own command: bench/run build.
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${BUILD:-build}
POINT=2
COUNT=500

say() { printf '%s\n' "$*"; }
fail() { say "FAILED: $*"; exit 1; }

say "Building into $BUILD/ (cmake, ninja; the first build takes a few minutes)..."
mkdir -p "$BUILD"
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON &&
       cmake --build "$BUILD" -j "$(nproc)"; } >"$BUILD/run.sh.log" 2>&1; then
  tail -n 40 "$BUILD/run.sh.log"
  fail "the build failed (its output: $BUILD/run.sh.log)"
fi

. tests/services/relaylib.sh
relay_begin "$PWD"
say "Machine root of this run (VQ_SYSROOT): $RL_ROOT"

relay_server
# A server of major version 2: snapshots are delivered with the classic put.
ctl 'set {"serverversion": null}' >/dev/null
say "Started the loopback test server, standing in for a historian server: PID $RL_SERVER_PID, 127.0.0.1 port $RL_PORT."
relay_inis 5 SENDRATE=10 PAUSERATE=1 RETRYRATE=1
say "Wrote VQPC.INI, vqlogin.ini (the test server is the home server) and vqclient.ini ([APIBUFFER] BUFFERING=1)."

relay_start "$BUILD/services/vqrelay" || fail "vqrelay did not start: $(tail -n 3 "$RL_ROOT/relay.out")"
say "Started vqrelay, the buffer server: PID $RL_RELAY_PID; its shared buffers are live."
relay_wait_until 10 test "$(ctl connections)" -ge 1 || fail "vqrelay did not connect to the server"
# Connections are numbered from 1 as the server accepts them: those accepted
# before the writer starts are vqrelay's.
relayconns=$(ctl connections)
say "vqrelay is connected to the server (connection 1$([ "$relayconns" -gt 1 ] && echo " to $relayconns"))."

say "Running examples/bufwrite: $COUNT calls of vqsn_putsnapshot for point $POINT, values 1 to $COUNT..."
written=$("$BUILD/examples/bufwrite" "$POINT" "$COUNT" 1 || true)
say "  $written"
made=$(sed -n 's/^bufwrite: \([0-9]*\) of .*/\1/p' <<<"$written")
made=${made:-0}

say "Waiting up to 20 s for the server to hold value $COUNT for point $POINT..."
relay_wait_until 20 relay_arrived "$COUNT" "$POINT" || true

relayrequests=0; relayvalues=0; otherrequests=0; othervalues=0
while read -r conn requests values; do
  if [ "$conn" -le "$relayconns" ]; then
    relayrequests=$((relayrequests + requests)); relayvalues=$((relayvalues + values))
  else
    otherrequests=$((otherrequests + requests)); othervalues=$((othervalues + values))
  fi
done < <(ctl received | relay_tool puts "$POINT")
say "Arrived at the server over vqrelay's connection: $relayvalues values for point $POINT in $relayrequests put-snapshot requests."
say "Over other connections (the writer's own): $othervalues values in $otherrequests requests."
readback=$(ctl "point $POINT" | python3 -c 'import json, sys; s = json.load(sys.stdin)["snapshot"]; print(s["value"], s["status"])')
read -r value status <<<"$readback"
say "Read back from the server: point $POINT holds value $value, status $status."

# vqpeek reads through vqapi32 what the server now holds: the point's
# attributes, snapshot and archive value, for the written point and one more.
ctl 'setpoint {"number": 2, "attributes": {"descriptor": "Written by bufwrite", "typecode": 8}}' >/dev/null
say "vqpeek, reading points COUNTER (point $POINT) and SINUSOID back from the server:"
peek=$("$BUILD/tools/vqpeek" 127.0.0.1 COUNTER SINUSOID </dev/null) || fail "vqpeek ended with exit status $?"
sed '/^$/d; s/^/  /' <<<"$peek"
say "  (The loopback server keeps no archive for these points, and snapshot writes are not archived there:"
say "  vqpeek's archive reads get -103, no archived value before that time, and its archive part shows ERROR.)"
peekvalue=$(sed -n 's/^  Value = *\([-0-9.]*\).*/\1/p' <<<"$peek" | head -n 1)

say "vqrelay's log (vqpc.log), its lines about its buffers and its connection:"
grep -a -e APIBUFFER -e onnect "$RL_DAT/vqpc.log" | tr -d '\r' | sed 's/^/  /' | tail -n 12 || true

relay_stop && stopped="exit status 0" || stopped="exit status $?"
say "Stopped vqrelay with SIGTERM ($stopped)."
kill "$RL_SERVER_PID" && wait "$RL_SERVER_PID" 2>/dev/null || true
RL_SERVER_PID=
say "Stopped the test server."
root=$RL_ROOT
prefix=$(relay_tool objectprefix)
relay_cleanup
trap - EXIT
left=$(find /dev/shm -maxdepth 1 -name "${prefix}*" | wc -l)
[ ! -e "$root" ] && [ "$left" -eq 0 ] || fail "the machine root or $left of its shared objects were left behind"
say "Removed the machine root and its shared objects: nothing is left behind."

if [ "$made" -eq "$COUNT" ] && [ "$relayvalues" -eq "$COUNT" ] && [ "$othervalues" -eq 0 ] &&
   [ "$value" = "$COUNT.0" ] && [ "$peekvalue" = "$COUNT" ]; then
  say "OK: all $COUNT writes were delivered by vqrelay, and the server holds the last one (vqpeek read it back)."
  exit 0
fi
fail "$made of $COUNT writes were made, $relayvalues arrived over vqrelay's connection, the server holds value $value, and vqpeek read ${peekvalue:-nothing}."
