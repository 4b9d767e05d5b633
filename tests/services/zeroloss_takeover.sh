#!/usr/bin/env bash
# No process removes a ring that holds records it has neither delivered nor
# saved. Writers put while the server goes away; vqrelay's stop can neither
# merge (its files limited in size) nor write APIKEEP.DAT (a directory
# stands at its temporary name), so the send block and the primary stay in
# the shared buffers. The next vqrelay start is paused (a pause point) once
# it has taken the rings over, before it has made the buffer file's
# segment: a writer started then opens the rings, fails on the file's
# segment (-175) and runs unbuffered. vqrelay goes on and is stopped with a
# plain SIGTERM while the server is still away, keeping the primary again,
# and the writer exits last, holding the rings. They stay; the next vqrelay
# recovers them and every value arrives, in order per point.
#   zeroloss_takeover.sh <vqrelay> <ackwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-2000}
writers=4; each=2; last=$((1 + writers * each)); late=$((last + 1))
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
log=$RL_DAT/vqpc.log
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$late"
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 300 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160
relay_start "$relay"
relay_writers "$writer" "$writers" "$each" "$n" 2 1
relay_wait_until 60 relay_arrived 100 2 atleast || { echo "nothing arrived"; exit 1; }
ctl refuse >/dev/null
ctl closeall >/dev/null
relay_wait_writers
mkdir "$RL_DAT/APIKTMP.DAT"
nomerge() {
  relay_tool capfile "$RL_RELAY_PID" "$RL_DAT/APIBUF.DAT" >/dev/null
  relay_stop || { echo "vqrelay's stop failed"; exit 1; }
}
nomerge
kept=$(grep -ac "kept in the shared buffers: [1-9][0-9]* events in the primary buffer" "$log" || true)
[ "$kept" -eq 1 ] || { echo "the stop did not keep the primary in the shared buffers"; grep -a "not merged" "$log"; exit 1; }
echo "after the stop: $(relay_tool rings)"

# The paused start: the rings taken over, the file's segment not yet made.
VQ_CRASHPOINT=start.rings:1 VQ_CRASHPOINT_PAUSE=1 "$relay" >>"$RL_ROOT/relay.out" 2>"$RL_ROOT/paused.err" &
RL_RELAY_PID=$!
paused() { grep -q "^pause point start.rings$" "$RL_ROOT/paused.err" && [ "$(awk '{print $3}' "/proc/$RL_RELAY_PID/stat")" = T ]; }
relay_wait_until 30 paused || { echo "vqrelay did not pause after its take-over"; exit 1; }
"$writer" "$late" 300 1 1 10 >"$RL_ROOT/late.out" 2>&1 &
latepid=$!
openfailed() { grep -aq "APIBUFFER: Unable to open shared file memory object." "$log"; }
relay_wait_until 30 openfailed || { echo "the late writer's open did not fail on the file's segment"; exit 1; }
kill -CONT "$RL_RELAY_PID"
relay_wait_live "$RL_RELAY_PID"
nomerge
kept=$(grep -ac "kept in the shared buffers: [1-9][0-9]* events in the primary buffer" "$log" || true)
[ "$kept" -eq 2 ] || { echo "the second stop did not keep the primary"; grep -a "not merged" "$log"; exit 1; }
kill -0 "$latepid" 2>/dev/null || { echo "the late writer ended before vqrelay"; exit 1; }
wait "$latepid" || true  # unbuffered while the server is away: its puts fail
[ -e "/dev/shm/$(relay_tool objectprefix)VQAPINODEBUFFER1MEM" ] || { echo "the last holder removed the primary"; exit 1; }
rmdir "$RL_DAT/APIKTMP.DAT"
ctl 'refuse off' >/dev/null
relay_start "$relay"
grep -a "Recovered" "$log" | tail -n 1
grep -aq "APIBUFFER: Recovered [1-9][0-9]* events" "$log" || { echo "the next start recovered nothing"; exit 1; }
relay_wait_until 120 relay_arrived "$n" "2-$last" || echo "not all arrived in time"
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --resent-max 1
