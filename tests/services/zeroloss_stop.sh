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
#
# With RL_STOP_NOMERGE=1 the stop cannot merge: vqrelay may write no file
# larger than the buffer file with the secondary ring added, as on a disk
# almost full. The stop then writes the send block and the primary into
# APIKEEP.DAT, which needs only the primary's bytes, moves only the
# secondary into APIBUF.DAT, behind the file's records, which are older,
# and the next start delivers APIKEEP.DAT before the file. One more writer,
# slow, outlives the stop (and most often the restart) on two points of its
# own: what it puts after the stop goes into the rings, behind the file.
# Every value arrives, in the order of the puts per point; that writer's
# puts refused during the stop are the only values missing.
# With RL_STOP_RESTART=1 as well there is no such writer, and after the stop
# every shared object is removed, as a machine restart does: what the stop
# saved is on the disk, and every value arrives all the same.
#   zeroloss_stop.sh <vqrelay> <bufwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-2000}
writers=4; each=2; last=$((1 + writers * each))
nomerge=${RL_STOP_NOMERGE:-0}
restart=${RL_STOP_RESTART:-0}
late=$((last + 1)); laten=500
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$((last + 2))"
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
if [ "$nomerge" = 1 ]; then
  # 10 ms after each value: it outlives the stop and the checks after it.
  if [ "$restart" != 1 ]; then
    read -r _ _ _ _ _ _ before <<<"$rings"
    "$writer" "$late" "$laten" 1 2 10 >"$RL_ROOT/late.out" &
    RL_WRITERS+=($!)
    latestarted() { read -r _ _ _ _ _ _ s <<<"$(relay_tool rings)"; [ "$s" -ne "$before" ]; }
    relay_wait_until 30 latestarted || { echo "the late writer put nothing: $(relay_tool rings)"; exit 1; }
  fi
  echo "vqrelay may write files of $(relay_tool capfile "$RL_RELAY_PID" "$RL_DAT/APIBUF.DAT") bytes at most"
fi
rc=0
relay_stop || rc=$?
[ $rc -eq 0 ] || { echo "vqrelay's stop ended with $rc"; exit 1; }
saved=$(relay_filecount "$RL_DAT/APIBUF.DAT")
echo "after the stop: APIBUF.DAT holds $saved of $total"
if grep -a "unsaved\|Problem" "$RL_DAT/vqpc.log"; then exit 1; fi
[ ! -e "$RL_DAT/APITMP.DAT" ] || { echo "APITMP.DAT left behind"; exit 1; }
if [ "$nomerge" = 1 ]; then
  kept=$(relay_filecount "$RL_DAT/APIKEEP.DAT")
  echo "after the stop: APIKEEP.DAT holds $kept"
  grep -a "Buffers not merged" "$RL_DAT/vqpc.log"
  grep -aq "Buffers not merged: $kept events written to APIKEEP.DAT ($inblock of them the send block), delivered before the buffer file; [1-9][0-9]* events of the second buffer moved into the buffer file; kept in the shared buffers: 0 events in the second buffer" "$RL_DAT/vqpc.log" ||
    { echo "the stop did not say what it kept where"; exit 1; }
  [ "$kept" -gt "$inblock" ] || { echo "the primary and its send block were not kept"; exit 1; }
  [ ! -e "$RL_DAT/APIKTMP.DAT" ] || { echo "APIKTMP.DAT left behind"; exit 1; }
  if [ "$restart" != 1 ]; then
    rings=$(relay_tool rings)
    echo "after the stop: $rings"
    read -r _ mode _ inprimary _ <<<"$rings"
    [ "$mode" -eq 2 ] && [ "$inprimary" -eq 0 ] || { echo "the primary was not emptied into APIKEEP.DAT"; exit 1; }
  fi
  saved=$((saved + kept))
fi
# Nothing of it was delivered before the stop but the values the server
# already has: the file holds the rest (and the block in flight, if the
# server took it).
before=$(ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --lost-max "$saved") || {
  echo "$before"; echo "duplicates or lost order before the stop"; exit 1; }
if [ "$nomerge" != 1 ] && relay_tool live VQAPINODEBUFFER1MEM; then echo "the primary buffer outlived the stop"; exit 1; fi
if [ "$restart" = 1 ]; then
  relay_tool removeobjects
  ls /dev/shm | grep -q "^$(relay_tool objectprefix)" && { echo "shared objects left after their removal"; exit 1; }
fi
ctl 'refuse off' >/dev/null
relay_start "$relay"
relay_wait_until 120 relay_arrived "$n" "2-$last" || echo "not all arrived in time"
if [ "$nomerge" = 1 ]; then
  grep -aq "APIBUFFER: $kept events kept at a stop found in APIKEEP.DAT: they are delivered first." "$RL_DAT/vqpc.log" ||
    { echo "the start did not find APIKEEP.DAT"; exit 1; }
  relay_wait_until 30 test ! -e "$RL_DAT/APIKEEP.DAT" || { echo "APIKEEP.DAT outlived its delivery"; exit 1; }
fi
if [ "$nomerge" = 1 ] && [ "$restart" != 1 ]; then
  relay_wait_writers || true  # its puts during the stop were refused
  stored=$(awk '{print $2}' "$RL_ROOT/late.out")
  late_arrived() { ctl received | python3 "$src/tests/services/countputs.py" "$late-$((late + 1))" "$laten" --lost-max $((2 * laten - stored)) --resent-max 1; }
  relay_wait_until 60 late_arrived || echo "not all of the late writer's values arrived in time"
  late_arrived || { echo "the late writer's values: lost or out of order"; exit 1; }
  grep -a "taken over\|by ended processes\|No buffer server runs" "$RL_DAT/vqpc.log" || true
fi
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --resent-max 1 | tee "$RL_ROOT/count.out"
grep -q "resent blocks 1 " "$RL_ROOT/count.out" || { echo "expected the block in flight to be sent again"; exit 1; }
