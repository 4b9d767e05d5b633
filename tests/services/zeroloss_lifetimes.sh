#!/usr/bin/env bash
# Zero loss at the edges of the processes' lifetimes: every write that a
# writer was told was stored (a put that returned 0) arrives at the server,
# once and in order per point, whatever vqrelay's end:
#
#  stopwriting     vqrelay stopped with SIGTERM while three writers keep
#                  writing; the writers go on buffering and then exit with
#                  no buffer server: the last of them moves the rings into
#                  APIBUF.DAT. The next start delivers it.
#  killwriting     vqrelay killed (SIGKILL) three times while writers write,
#                  started again at once each time: it takes over the rings
#                  the writers hold (a second vqrelay beside a live one is
#                  still refused).
#  killdraining    vqrelay killed three times while it drains a backlog
#                  after the writers finished: nobody holds the rings then;
#                  the next start takes over what the dead processes left.
#  killsendfailed  vqrelay killed once while it holds a send block whose
#                  send failed (the server took it, its reply never came).
#  fullstop        the buffer file full (MAXFILESIZE) while the server is
#                  away, then vqrelay stopped while disconnected: the stop
#                  keeps what was accepted beyond MAXFILESIZE.
#  letgopaused     two writers with no buffer server: one exits, its save
#                  empties the rings, and it is paused (a pause point) as it
#                  lets go of the secondary, its own holder closed and not
#                  yet known whether it was the last; the other goes on
#                  putting into the secondary and is killed. The one that
#                  goes on finds itself the last holder, reads the ring then
#                  and keeps it: the next start delivers what the killed
#                  writer was told was stored.
#
# Puts refused while vqrelay stops (-184) or the file is full (-182) were
# never acknowledged: the writers count what was stored, and exactly the
# refused ones may be missing. Duplicates only by the resend rule: a request
# the server took whose answer never reached vqrelay is sent again whole
# (at most one per kill).
#   zeroloss_lifetimes.sh <vqrelay> <bufwrite> <source root> <scenario>
set -euo pipefail
relay=$1; writer=$2; src=$3; scenario=$4
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
log=$RL_DAT/vqpc.log
file=$RL_DAT/APIBUF.DAT

# What the writers stored, from their closing lines.
stored() { awk '{s += $2} END {print s + 0}' "$RL_ROOT/writers.out"; }
# Succeeds once everything stored has arrived (nothing else missing).
count() { ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" "$@"; }
allarrived() { count --lost-max "$((n * points - $(stored)))" --resent-max "$resent" >/dev/null; }
finish() {
  relay_wait_until 120 allarrived || echo "not all arrived in time"
  count --lost-max "$((n * points - $(stored)))" --resent-max "$resent"
  echo "stored $(stored) of $((n * points))"
  if grep -a "Bad buffer file\|activating event\|Damaged record\|fatal error\|left unsaved" "$log"; then exit 1; fi
}
setup() {
  writers=$1; each=$2; n=$3
  points=$((writers * each)); last=$((1 + points))
  relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
  relay_server "$RL_ROOT/fixture.json"
  ctl 'set {"serverversion": null}' >/dev/null
  RL_PUTCODE=5
}
point2() { relay_tool arrived "$RL_CONTROL" "$1" 2 atleast; }

case $scenario in
stopwriting)
  setup 3 1 2000; resent=0
  # Small rings: the stop's last sends are short, and puts are refused only
  # while it lasts.
  relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096
  relay_start "$relay"
  # The writers pause 5 ms after each value: they outlive the stop by far,
  # also on a loaded machine.
  relay_writers "$writer" 3 1 "$n" 2 5
  relay_wait_until 60 point2 100
  relay_stop
  # The writers outlive the stop and go on buffering with no buffer server.
  alive=0
  for pid in "${RL_WRITERS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
  relay_wait_writers || true
  if relay_tool live VQAPINODEBUFFER1MEM; then echo "the rings outlived their last holder"; exit 1; fi
  if [ "$alive" -gt 0 ]; then
    grep -aq "No buffer server runs: [0-9]* buffered events moved into the buffer file." "$log" ||
      { echo "no writer moved the rings into the buffer file"; exit 1; }
  else
    # A machine so loaded that the stop outlasted the writers' puts.
    echo "the writers ended during the stop: their puts after it are not checked this time"
  fi
  echo "after the writers: buffer file $(relay_filecount "$file")"
  relay_start "$relay"
  finish
  relay_stop
  ;;
killwriting)
  setup 3 1 1500; resent=3
  relay_inis 3 SENDRATE=5 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096
  relay_start "$relay"
  # The writers pause 4 ms after each value: they outlive the three kills.
  relay_writers "$writer" 3 1 "$n" 2 4
  first=$RL_RELAY_PID
  relay_refused "$relay" || { echo "a second vqrelay started beside a live one"; exit 1; }
  RL_RELAY_PID=$first
  grep -aq "APIBUFFER: Unable to create primary shared memory buffer." "$log" &&
    grep -aq "APIBUFFER: Unable to create shared memory buffers." "$log" || { echo "the refusal was not logged"; exit 1; }
  # The rings the writers hold are live before a new vqrelay has done
  # anything, so relay_start returns at once: each restart is waited for
  # until vqrelay logged what it took over, and each vqrelay is killed only
  # once point 2 has 100 values more than it had then (a kill that came
  # before the take-over, and a look at the log before the last one was
  # written, made the take-over seem missing).
  takeover="Shared buffers of running applications taken over"
  recovered="left in the shared buffers by ended processes"
  restarts() { [ "$(grep -ac -e "$takeover" -e "$recovered" "$log")" -ge "$1" ]; }
  point2now() { ctl "point 2" | python3 -c 'import json, sys; print(int(json.load(sys.stdin)["snapshot"]["value"]))'; }
  writing() { local pid; for pid in "${RL_WRITERS[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
  from=0
  for k in 1 2 3; do
    upto=$((from + 100 < n ? from + 100 : n))
    relay_wait_until 60 point2 "$upto" || { echo "kill $k: point 2 did not reach $upto"; exit 1; }
    relay_kill
    relay_start "$relay"
    relay_wait_until 60 restarts "$k" || { echo "restart $k logged nothing taken over"; exit 1; }
    # A writer alive now was alive when vqrelay looked: it held the rings.
    if writing && ! grep -a -e "$takeover" -e "$recovered" "$log" | sed -n "${k}p" | grep -q "$takeover"; then
      echo "restart $k: the writers hold the rings, and no take-over was logged"
      exit 1
    fi
    from=$(point2now)
    echo "kill $k: $(relay_tool rings), buffer file $(relay_filecount "$file")"
  done
  grep -aq "$takeover" "$log" || { echo "no take-over logged (the writers ended before the first restart)"; exit 1; }
  relay_wait_writers
  finish
  relay_stop
  ;;
killdraining)
  setup 2 2 1000; resent=3
  relay_inis 3 SENDRATE=50 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096
  ctl refuse >/dev/null
  relay_start "$relay"
  relay_writers "$writer" 2 2 "$n" 2
  relay_wait_writers
  [ "$(relay_filecount "$file")" -gt 0 ] || { echo "nothing reached the buffer file"; exit 1; }
  ctl 'refuse off' >/dev/null
  for k in 1 2 3; do
    relay_wait_until 60 point2 $((k * 150))
    relay_kill
    echo "kill $k: $(relay_tool rings), buffer file $(relay_filecount "$file")"
    relay_start "$relay"
  done
  grep -aq "left in the shared buffers by ended processes" "$log" || { echo "no recovery logged"; exit 1; }
  finish
  relay_stop
  ;;
killsendfailed)
  setup 2 1 2000; resent=1
  relay_inis 300 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160
  relay_start "$relay"
  # The server takes the fourth block and holds its reply; then it goes
  # away, and the send of that block fails with the connection.
  ctl 'fault {"kind": "delay", "codes": [5], "seconds": 900, "skip": 3, "count": 1}' >/dev/null
  blocks() { [ "$(ctl received | awk '$2 == 5' | wc -l)" -ge "$1" ]; }
  relay_writers "$writer" 2 1 "$n" 2
  relay_wait_until 60 blocks 4
  ctl refuse >/dev/null
  ctl closeall >/dev/null
  relay_wait_writers
  holding() { read -r _ _ _ _ inblock _ <<<"$(relay_tool rings)"; [ "$inblock" -gt 0 ]; }
  relay_wait_until 30 holding || { echo "no send block held: $(relay_tool rings)"; exit 1; }
  relay_kill
  echo "killed holding a failed block: $(relay_tool rings), buffer file $(relay_filecount "$file")"
  ctl 'refuse off' >/dev/null
  relay_start "$relay"
  finish
  relay_stop
  ;;
fullstop)
  setup 2 2 2000; resent=0
  relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=2000 BUF1SIZE=8000 BUF2SIZE=8000 MAXFILESIZE=50
  ctl refuse >/dev/null
  relay_start "$relay"
  relay_writers "$writer" 2 2 "$n" 2
  relay_wait_writers || true  # the puts after the file filled are refused
  [ "$(stored)" -lt $((n * points)) ] || { echo "the buffer file never filled"; exit 1; }
  relay_stop
  echo "after the stop: buffer file $(relay_filecount "$file") of $(stored) stored"
  [ "$(relay_filecount "$file")" -eq "$(stored)" ] || { echo "the stop did not keep everything in the file"; exit 1; }
  ctl 'refuse off' >/dev/null
  relay_start "$relay"
  finish
  relay_stop
  ;;
letgopaused)
  setup 2 1 4000
  export VQ_TEST_ACKDIR=$RL_ROOT/acks
  mkdir -p "$VQ_TEST_ACKDIR"
  relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096
  relay_start "$relay"
  # Writer A lets go of its rings in the order its buffers hold them, the
  # primary first: it pauses at its second ring let-go, the secondary's.
  VQ_CRASHPOINT=ring.letgo:2 VQ_CRASHPOINT_PAUSE=1 "$writer" 2 "$n" 1 1 2 >>"$RL_ROOT/writers.out" 2>"$RL_ROOT/a.err" &
  apid=$!
  "$writer" 3 "$n" 1 1 2 >>"$RL_ROOT/writers.out" &
  bpid=$!
  RL_WRITERS=("$bpid")
  relay_wait_until 60 relay_arrived 100 2-3 atleast || { echo "nothing arrived"; exit 1; }
  relay_stop
  kill -0 "$bpid" 2>/dev/null || { echo "writer B ended before the stop was over"; exit 1; }
  acks() { stat -c %s "$VQ_TEST_ACKDIR/3+1.ack"; }
  # B is stopped between two puts (asleep in its pause), so that it puts
  # nothing while A saves the rings and lets go of the secondary up to the
  # pause point; it goes on once A stands there.
  stopped() { [ "$(awk '{print $3}' "/proc/$1/stat")" = T ]; }
  asleep() {
    kill -STOP "$bpid"
    relay_wait_until 10 stopped "$bpid" || return 1
    case $(cut -d' ' -f1 "/proc/$bpid/syscall") in 35 | 230) return 0 ;; esac
    kill -CONT "$bpid"
    sleep 0.01
    return 1
  }
  relay_wait_until 30 asleep || { echo "writer B could not be stopped between two puts"; exit 1; }
  # A exits as it would when done: with no buffer server its save moves
  # the rings into APIBUF.DAT, then it lets go of them.
  kill -TERM "$apid"
  paused() { grep -q "^pause point ring.letgo$" "$RL_ROOT/a.err" && stopped "$apid"; }
  relay_wait_until 30 paused || { echo "writer A did not pause letting go of a ring"; exit 1; }
  grep -aq "No buffer server runs: [0-9]* buffered events moved into the buffer file." "$log" ||
    { echo "writer A's save did not move the rings into the buffer file"; exit 1; }
  kill -CONT "$bpid"
  from=$(acks)
  more() { [ "$(acks)" -ge $((from + 200)) ]; }
  relay_wait_until 30 more || { echo "writer B stored nothing after A paused"; exit 1; }
  kill -KILL "$bpid"
  wait "$bpid" 2>/dev/null || true
  RL_WRITERS=()
  echo "writer B killed after $(($(acks) - from)) more puts: $(relay_tool rings)"
  kill -CONT "$apid"
  wait "$apid" || true
  [ -e "/dev/shm/$(relay_tool objectprefix)VQAPINODEBUFFER2MEM" ] ||
    { echo "the secondary was removed with the records writer B put into it"; exit 1; }
  relay_start "$relay"
  relay_ackcount 3 "$n" 0 0
  relay_stop
  ;;
*)
  echo "unknown scenario $scenario"; exit 2
  ;;
esac
