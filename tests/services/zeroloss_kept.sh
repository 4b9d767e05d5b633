#!/usr/bin/env bash
# Zero loss around APIKEEP.DAT, with real processes: four writers put while
# the server is away, and vqrelay, unable to merge (its files limited in
# size), writes the send block and the primary into APIKEEP.DAT at its
# stop. The cases then:
#  unreadable    an APIKEEP.DAT that cannot be read lies there before the
#                first start: it is moved aside, nothing of it delivered
#  secondstop    the next start delivers the file's first block, loses the
#                server, refills the primary from APIBUF.DAT and is stopped
#                again, still unable to merge: a second stop over an
#                APIKEEP.DAT that holds records writes the primary into it,
#                behind them, and says so
#  damagedcount  as secondstop, the file's header counting 500 more records
#                than it holds
#  damagedtail   as secondstop, an unreadable record with bytes behind it
#                appended to the file, and counted
#  header        as secondstop, the header update after the first delivery
#                failing (the file is a directory for that instant): the
#                stop writes the file anew, and its first block is not sent
#                again
#  emptied       the start that delivers the file is killed once its header
#                counts nothing, before the file is removed: the file that
#                stays behind delivers nothing again
# After the last stop every shared object is removed, as a machine restart
# does, so that nothing the stop left in memory can help; the next start
# delivers. Every acknowledged value arrives once, in order per point, with
# its time.
#   zeroloss_kept.sh <vqrelay> <ackwrite> <source root> <case>
set -euo pipefail
relay=$1; writer=$2; src=$3; case=$4
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
log=$RL_DAT/vqpc.log
file=$RL_DAT/APIBUF.DAT
kept=$RL_DAT/APIKEEP.DAT
export VQ_TEST_ACKDIR=$RL_ROOT/acks
mkdir -p "$VQ_TEST_ACKDIR"
n=1500; writers=4; last=$((1 + writers))
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 1 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=50 BUF1SIZE=4096 BUF2SIZE=4096

fail() { echo "$1"; grep -a "" "$log" | tail -n 30; exit 1; }
outage() { ctl refuse >/dev/null; ctl closeall >/dev/null; }
single() { read -r _ mode _ <<<"$(relay_tool rings)"; [ "$mode" -eq 0 ]; }
inprimary() { read -r _ _ _ c _ <<<"$(relay_tool rings)"; [ "$c" -gt 0 ]; }
# A stop that cannot merge: vqrelay may write no file larger than the
# buffer file.
stopnomerge() {
  relay_tool capfile "$RL_RELAY_PID" "$file" >/dev/null
  relay_stop || fail "vqrelay's stop failed"
}

[ "$case" != unreadable ] || printf 'no buffer file header, and no records' >"$kept"
relay_start "$relay"
relay_wait_until 30 single || fail "vqrelay never reached single mode"
if [ "$case" = unreadable ]; then
  grep -aq "APIBUFFER: APIKEEP.DAT cannot be read: nothing of it is delivered." "$log" ||
    fail "the start did not say APIKEEP.DAT cannot be read"
  grep -alq "no buffer file header" "$RL_DAT"/vq* || fail "the unreadable APIKEEP.DAT was not moved aside"
fi
outage
relay_writers "$writer" "$writers" 1 "$n" 2 0
relay_wait_writers >/dev/null || fail "a writer failed"
stopnomerge
[ -e "$kept" ] || fail "the stop wrote no APIKEEP.DAT"
k=$(relay_filecount "$kept")
echo "the first stop kept $k events in APIKEEP.DAT"

case $case in
unreadable) ;;
emptied)
  ctl 'refuse off' >/dev/null
  VQ_CRASHPOINT=keep.emptied:1 "$relay" >>"$RL_ROOT/relay.out" 2>"$RL_ROOT/armed.err" &
  RL_RELAY_PID=$!
  rc=0
  wait "$RL_RELAY_PID" || rc=$?
  RL_RELAY_PID=
  [ "$rc" -eq 137 ] && grep -q "^crash point keep.emptied$" "$RL_ROOT/armed.err" ||
    fail "vqrelay did not die with APIKEEP.DAT emptied (exit $rc)"
  [ -e "$kept" ] && [ "$(relay_filecount "$kept")" -eq 0 ] || fail "APIKEEP.DAT was not left counting nothing"
  found=$(grep -ac "kept at a stop found in APIKEEP.DAT" "$log")
  # The block it was killed in may hold the primary's first records too:
  # delivered, not yet let go, they are handed on again (one replay).
  replays=1
  ;;
secondstop | damagedcount | damagedtail | header)
  [ "$k" -gt 50 ] || fail "APIKEEP.DAT holds $k events: no second block to deliver"
  python3 - "$kept" "$case" <<'PY'
import struct, sys
path, case = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
version, count, readpos, end = struct.unpack_from("<4i", data, 0)
if case == "damagedcount":
    count += 500
elif case == "damagedtail":
    # The records again, the first of them unreadable (a value type no
    # reader knows), so that bytes follow it.
    tail = bytearray(data[readpos:])
    tail[14] = 0xEE
    data += tail
    count *= 2
struct.pack_into("<4i", data, 0, version, count, readpos, end)
open(path, "wb").write(bytes(data))
PY
  ctl 'refuse off' >/dev/null
  # Paused once its first block of APIKEEP.DAT is delivered, before the
  # file's header moves past it.
  VQ_CRASHPOINT=keep.delivered:1 VQ_CRASHPOINT_PAUSE=1 "$relay" >>"$RL_ROOT/relay.out" 2>"$RL_ROOT/paused.err" &
  RL_RELAY_PID=$!
  paused() { grep -q "^pause point keep.delivered$" "$RL_ROOT/paused.err" && [ "$(awk '{print $3}' "/proc/$RL_RELAY_PID/stat")" = T ]; }
  relay_wait_until 60 paused || fail "vqrelay did not pause after its first delivery from APIKEEP.DAT"
  outage
  if [ "$case" = header ]; then
    mv "$kept" "$RL_DAT/APIKEEP.SAV"
    mkdir "$kept"
  fi
  kill -CONT "$RL_RELAY_PID"
  if [ "$case" = header ]; then
    relay_wait_until 30 grep -aq "APIBUFFER: Problem updating the header of APIKEEP.DAT." "$log" ||
      fail "the header update did not fail"
    rmdir "$kept"
    mv "$RL_DAT/APIKEEP.SAV" "$kept"
  fi
  # The drain refills the primary from APIBUF.DAT after the delivery.
  relay_wait_until 30 inprimary || fail "the primary was not refilled: $(relay_tool rings)"
  stopnomerge
  notmerged=$(grep -a "Buffers not merged" "$log" | tail -n 1)
  echo "$notmerged"
  grep -q "events written to APIKEEP.DAT ([0-9]* of them the send block) behind the [1-9][0-9]* it held" <<<"$notmerged" ||
    fail "the second stop did not write the primary behind the kept records"
  case $case in
  damagedcount | damagedtail)
    grep -aq "APIBUFFER: APIKEEP.DAT is damaged after $k whole events" "$log" || fail "the damage was not found"
    grep -aq "APIBUFFER: Bad APIKEEP.DAT copied to" "$log" || fail "the damaged APIKEEP.DAT was not kept for a look"
    ;;
  esac
  ;;
*) echo "no case $case"; exit 2 ;;
esac

# A killed vqrelay leaves the rings to the next one (the primary holds what
# its drain took from APIBUF.DAT meanwhile); the others are stopped.
[ "$case" = emptied ] || relay_tool removeobjects
ctl 'refuse off' >/dev/null
relay_start "$relay"
counted() {
  ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --acked "$VQ_TEST_ACKDIR" \
    --replays-max "${replays:-0}"
}
relay_wait_bounded 120 counted >/dev/null || echo "not all arrived in time"
out=$(counted) || { echo "$out" | tail -n 20; fail "lost, twice or out of order"; }
tail -n 1 <<<"$out"
if [ "$case" = emptied ] && [ "$(grep -ac "kept at a stop found in APIKEEP.DAT" "$log")" -ne "$found" ]; then
  fail "the APIKEEP.DAT left behind was delivered again"
fi
relay_wait_until 30 test ! -e "$kept" || fail "APIKEEP.DAT outlived its delivery"
relay_stop || fail "vqrelay's last stop failed"
