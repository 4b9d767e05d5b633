#!/usr/bin/env bash
# Zero loss through a stop while disconnected: four writers put to two
# points each while vqrelay delivers; the server holds the reply to its
# fourth block (far longer than the test takes, also under sanitizers on a busy machine) and goes down meanwhile, the writers go on (through the
# primary, the secondary and the buffer file), and vqrelay is stopped with
# SIGTERM, its normal shutdown. Disconnected, it merges its send block (the
# block whose send failed when the server went), the primary, the old
# buffer file and the secondary into APITMP.DAT and renames that over
# APIBUF.DAT: what was not delivered must be in the file, and no shared
# buffer may be left. vqrelay is started again with the server up: every
# value arrives, in order per point.
# Exactly one duplicate block, by the resend rule: the server took the
# fourth block and its reply never reached vqrelay; that block stays
# undelivered, is saved and is sent again whole after the restart.
#   zeroloss_stop.sh <vqrelay> <bufwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-2000}
writers=4; each=2; last=$((1 + writers * each))
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 300 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160
relay_start "$relay"
ctl 'fault {"kind": "delay", "codes": ['$RL_PUTCODE'], "seconds": 900, "skip": 3, "count": 1}' >/dev/null
blocks() { [ "$(ctl received | awk -v c="$RL_PUTCODE" '$2 == c' | wc -l)" -ge "$1" ]; }
relay_writers "$writer" "$writers" "$each" "$n" 2
relay_wait_until 60 blocks 4
ctl refuse >/dev/null
ctl closeall >/dev/null
relay_wait_writers
total=$((n * writers * each))
rings=$(relay_tool rings)
echo "before the stop: $rings, buffer file $(relay_filecount "$RL_DAT/APIBUF.DAT")"
read -r _ _ _ _ inblock _ <<<"$rings"
[ "$inblock" -gt 0 ] || { echo "the send block held nothing: the block whose send failed is not tested"; exit 1; }
rc=0
relay_stop || rc=$?
[ $rc -eq 0 ] || { echo "vqrelay's stop ended with $rc"; exit 1; }
saved=$(relay_filecount "$RL_DAT/APIBUF.DAT")
echo "after the stop: APIBUF.DAT holds $saved of $total"
if grep -a "unsaved\|Problem" "$RL_DAT/vqpc.log"; then exit 1; fi
[ ! -e "$RL_DAT/APITMP.DAT" ] || { echo "APITMP.DAT left behind"; exit 1; }
# Nothing of it was delivered before the stop but the values the server
# already has: the file holds the rest (and the block in flight, if the
# server took it).
before=$(ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --lost-max "$saved") || {
  echo "$before"; echo "duplicates or lost order before the stop"; exit 1; }
if relay_tool live VQAPINODEBUFFER1MEM; then echo "the primary buffer outlived the stop"; exit 1; fi
ctl 'refuse off' >/dev/null
relay_start "$relay"
relay_wait_until 120 relay_arrived "$n" "2-$last" || echo "not all arrived in time"
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --resent-max 1 | tee "$RL_ROOT/count.out"
grep -q "resent blocks 1 " "$RL_ROOT/count.out" || { echo "expected the block in flight to be sent again"; exit 1; }
