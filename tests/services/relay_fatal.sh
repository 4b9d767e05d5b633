#!/usr/bin/env bash
# A fatal buffer error ends vqrelay as a failure: exit code 3 on the
# console, and as a service (RL_VIA_SERVICE=1) a stop of its own reported
# as failed (stopped with exit code 1066 and the service-specific exit code
# 3, and an error event). The error is made from outside, as an operator
# could: APIBUF.DAT is removed while vqrelay drains it.
#
# A first vqrelay, without a server, takes a writer's puts and saves them
# into APIBUF.DAT at its stop. The second one starts with the server up in
# the dual mode with the file: it moves the file's oldest records into its
# small primary and sends them; the server holds the reply to the first
# block for a few seconds (within the connection's TIMEOUT), during which
# APIBUF.DAT is removed. The next refill then cannot open the file (-155),
# and the stop that follows delivers what the primary holds. Then a third
# start: it makes a new buffer file and runs, and stops with exit code 0.
#   relay_fatal.sh <vqrelay> <bufwrite> <source root>
set -euo pipefail
relay=$1; writer=$2; src=$3
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
file=$RL_DAT/APIBUF.DAT
relay_server
relay_serverkind
relay_inis 20 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096
fail() { echo "$1"; grep -a "" "$RL_DAT/vqpc.log" | tail -n 20; exit 1; }

# The buffer file, from a stop without a server.
ctl refuse >/dev/null
RL_VIA_SERVICE=0 relay_start "$relay"
relay_writers "$writer" 1 1 1500 2
relay_wait_writers >/dev/null
RL_VIA_SERVICE=0 relay_stop || fail "the first vqrelay's stop failed"
[ "$(relay_filecount "$file")" -eq 1500 ] || fail "APIBUF.DAT holds $(relay_filecount "$file") records, not 1500"

ctl 'refuse off' >/dev/null
ctl 'fault {"kind": "delay", "codes": ['$RL_PUTCODE'], "count": 1, "seconds": 4}' >/dev/null
relay_start "$relay"
pid=${RL_SERVICE_PID:-$RL_RELAY_PID}
sending() { ctl received | grep -q "^[0-9]* $RL_PUTCODE "; }
relay_wait_until 60 sending || fail "vqrelay sent nothing"
rm "$file"

rc=0
if [ "${RL_VIA_SERVICE:-0}" = 1 ]; then
  # The service ends by itself.
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$pid" 2>/dev/null && fail "the service runs on after the fatal error"
  RL_SERVICE_PID=
  read -r _ state _ win32 own _ <"$RL_ROOT/services/$(basename "$relay")/status"
  echo "service status: state $state, exit code $win32, service-specific exit code $own"
  [ "$state" = 1 ] && [ "$win32" = 1066 ] && [ "$own" = 3 ] || fail "the stop was not reported as failed"
  grep -a "Error .*Buffer server fatal error -155: the service stops" "$RL_ROOT/eventlog/Application.log" ||
    fail "no error event"
  # The service host's view of it: not running.
  out=$("$relay" -query 2>&1) && fail "-query of the stopped service succeeded: $out"
else
  wait "$RL_RELAY_PID" || rc=$?
  RL_RELAY_PID=
  echo "vqrelay ended with exit code $rc"
  [ $rc -eq 3 ] || fail "vqrelay ended with $rc, not 3"
  grep -aq "^.*vqrelay>VQ-API> APIBUFFER: Buffer server fatal error -155" "$RL_ROOT/relay.out" ||
    fail "the fatal error is not on standard error"
fi
grep -aq "APIBUFFER: Buffer server fatal error -155" "$RL_DAT/vqpc.log" || fail "no fatal error logged"
grep -aq "APIBUFFER: Buffer server exiting." "$RL_DAT/vqpc.log" || fail "the stop did not end"
if grep -a "cannot be saved: the stop waits\|left in the shared buffers at stop" "$RL_DAT/vqpc.log"; then fail "the stop kept events"; fi

# A restart goes on with a new, empty buffer file.
relay_start "$relay"
relay_stop || fail "the restarted vqrelay's stop failed"
[ -e "$file" ] || fail "the restart made no buffer file"
echo "restart: ok"
