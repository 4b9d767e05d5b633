#!/usr/bin/env bash
# Zero loss when a process dies at a crash point: for the point and each N,
# writers and vqrelay run against the test server in the setup that reaches
# the point (tests/services/crashpoints.list), the one process armed with
# VQ_CRASHPOINT=<point>:<N> must die there (exit 137 after "crash point
# <point>": a point never reached fails, so the list cannot go stale), what
# a user would restart is restarted (vqrelay; a killed writer's remaining
# puts were never made), and once everything has drained the server must
# have every acknowledged put, per point in order, duplicates only as whole
# resends (countputs.py).
#
# Setups, with three steady writers and the armed (or fourth) writer:
#  connected   the server takes everything while the writers write
#  outage      the server refuses connections while the writers write (the
#              puts go through the secondary into APIBUF.DAT); it comes back
#              once they are done, and vqrelay drains the file
#  stop        as outage, and vqrelay is stopped with SIGTERM before the
#              server comes back: its stop merges what it holds into
#              APIBUF.DAT; it is started again to deliver
#  stopnomerge as stop, with vqrelay's files limited in size so that its
#              merge cannot be made: it writes the send block and the
#              primary into APIKEEP.DAT
#  keepdeliver as stopnomerge unarmed; the start after it is armed, and
#              delivers APIKEEP.DAT first
#  lastholder  vqrelay stopped while the writers write; they go on with no
#              buffer server, and the armed writer, the one that writes
#              longest, saves the rings as it exits
#
# The crossings N: the list's (the first, one further on, and one that falls
# in a later wrap, move or block; a point crossed once per run only at 1),
# or those given.
#   zeroloss_crashpoints.sh <vqrelay> <ackwrite> <source root> <point> [N...]
set -euo pipefail
relay=$1; writer=$2; src=$3; cpoint=$4
shift 4
if [ $# -eq 0 ]; then  # the crossings the list gives, each in a run of its own
  read -r _ _ _ crossings _ < <(awk -v p="$cpoint" '$1 == p' "$src/tests/services/crashpoints.list") ||
    { echo "crash point $cpoint is not in crashpoints.list"; exit 2; }
  IFS=, read -r -a ns <<<"$crossings"
  set -- "${ns[@]}"
fi
if [ $# -gt 1 ]; then
  failed=0
  for n in "$@"; do
    echo "=== $cpoint:$n"
    bash "$0" "$relay" "$writer" "$src" "$cpoint" "$n" || { failed=1; echo "=== $cpoint:$n FAILED"; }
  done
  exit $failed
fi
at=$1
read -r _ process setup _ state < <(awk -v p="$cpoint" '$1 == p' "$src/tests/services/crashpoints.list") ||
  { echo "crash point $cpoint is not in crashpoints.list"; exit 2; }
echo "$cpoint ($process, $setup): $state"

. "$src/tests/services/relaylib.sh"
relay_begin "$src"
log=$RL_DAT/vqpc.log
file=$RL_DAT/APIBUF.DAT
export VQ_TEST_ACKDIR=$RL_ROOT/acks
mkdir -p "$VQ_TEST_ACKDIR"
armed=$cpoint:$at
n=1500; steady=3; last=$((1 + steady + 2))
# Resends and replays: one for the kill, one for a block whose send a
# restart cut.
resent=2
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 1 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096

# The armed process's end: status 137 and its line, within a bound.
diedthere() {
  local rc=$1 err=$2
  if [ "$rc" -ne 137 ] || ! grep -q "^crash point $cpoint\$" "$err"; then
    echo "the $process armed with $armed did not die there (exit $rc)"
    tail -n 5 "$err"
    grep -a "" "$log" 2>/dev/null | tail -n 20
    exit 1
  fi
  echo "the $process died at $armed"
}
# Waits (bounded) for a background process to end; sets rc to its status,
# or ends it and sets rc to "never" when it outlives the bound (150 s: a
# vqrelay that met the outage connects again only once the connection's
# 60-second hold has passed).
ended() {
  local pid=$1 _
  rc=0
  for _ in $(seq 1500); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || rc=$?
      return
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rc=never
}
relay_armed_start() {
  VQ_CRASHPOINT=$armed "$relay" >>"$RL_ROOT/relay.out" 2>>"$RL_ROOT/armed.err" &
  RL_RELAY_PID=$!
  relay_wait_live "$RL_RELAY_PID" || true
}
relay_armed_died() {
  ended "$RL_RELAY_PID"
  RL_RELAY_PID=
  [ "$rc" != never ] || { echo "crash point $armed never reached by vqrelay"; grep -a "" "$log" | tail -n 20; exit 1; }
  diedthere "$rc" "$RL_ROOT/armed.err"
}
# The steady writers on points 2..4, and the fourth writer on points 5 and
# 6, armed when the writer is the process to die; pause ms after each value
# (the fourth writer the second pause, if given).
# An armed writer starts first and has the rings to itself for its first
# puts: the steps that come once per outage (the mode switches, the first
# move) are its own.
writers() {
  local pause=$1 fourth=${2:-$1}
  if [ "$process" = writer ]; then
    VQ_CRASHPOINT=$armed "$writer" $((2 + steady)) "$n" 1 2 "$fourth" >>"$RL_ROOT/writers.out" 2>"$RL_ROOT/armed.err" &
    armedwriter=$!
    relay_wait_until 30 armedwrote || true
  else
    "$writer" $((2 + steady)) "$n" 1 2 "$fourth" >>"$RL_ROOT/writers.out" &
    armedwriter=$!
  fi
  relay_writers "$writer" "$steady" 1 "$n" 2 "$pause"
}
armedwrote() {
  ! kill -0 "$armedwriter" 2>/dev/null || [ "$(stat -c %s "$VQ_TEST_ACKDIR/$((2 + steady))+2.ack")" -ge 400 ]
}
writers_done() {
  ended "$armedwriter"
  if [ "$process" = writer ]; then
    [ "$rc" != never ] || { echo "the armed writer outlived the bound"; exit 1; }
    [ "$rc" != 0 ] || { echo "crash point $armed never reached by the writer"; grep -a "" "$log" | tail -n 20; exit 1; }
    diedthere "$rc" "$RL_ROOT/armed.err"
  elif [ "$rc" != 0 ]; then
    echo "the fourth writer failed ($rc)"
  fi
  relay_wait_writers || true
}
outage() { ctl refuse >/dev/null; ctl closeall >/dev/null; }
single() { read -r _ mode _ <<<"$(relay_tool rings)"; [ "$mode" -eq 0 ]; }

case $process/$setup in
writer/connected)
  relay_start "$relay"
  writers 1
  writers_done
  ;;
writer/outage)
  relay_start "$relay"
  outage
  writers 0
  writers_done
  ctl 'refuse off' >/dev/null
  ;;
relay/connected)
  relay_armed_start
  writers 1
  relay_armed_died
  relay_start "$relay"
  writers_done
  ;;
relay/outage)
  # Started in the outage: a start with the server up resets the empty
  # file, which would spend the crossings before there is a backlog.
  outage
  relay_armed_start
  writers 0
  writers_done
  [ "$(relay_filecount "$file")" -gt 0 ] || { echo "nothing reached the buffer file"; exit 1; }
  ctl 'refuse off' >/dev/null
  relay_armed_died
  relay_start "$relay"
  ;;
relay/stop)
  outage
  relay_armed_start
  writers 0
  writers_done
  kill -TERM "$RL_RELAY_PID"
  relay_armed_died
  ctl 'refuse off' >/dev/null
  relay_start "$relay"
  ;;
relay/stopnomerge)
  # Started with the server up, so that the writers fill the primary first.
  relay_armed_start
  relay_wait_until 30 single || { echo "vqrelay never reached single mode"; exit 1; }
  outage
  writers 0
  writers_done
  relay_tool capfile "$RL_RELAY_PID" "$file" >/dev/null
  kill -TERM "$RL_RELAY_PID"
  relay_armed_died
  ctl 'refuse off' >/dev/null
  relay_start "$relay"
  ;;
relay/keepdeliver)
  relay_start "$relay"
  relay_wait_until 30 single || { echo "vqrelay never reached single mode"; exit 1; }
  outage
  writers 0
  writers_done
  relay_tool capfile "$RL_RELAY_PID" "$file" >/dev/null
  relay_stop || true
  [ -e "$RL_DAT/APIKEEP.DAT" ] || { echo "the stop wrote no APIKEEP.DAT"; grep -a "not merged" "$log"; exit 1; }
  ctl 'refuse off' >/dev/null
  relay_armed_start
  relay_armed_died
  relay_start "$relay"
  ;;
writer/lastholder)
  relay_start "$relay"
  # The fourth writer writes twice as long: it is the last to exit.
  writers 1 3
  relay_wait_until 60 relay_arrived 100 2 atleast
  relay_stop
  writers_done
  relay_start "$relay"
  ;;
*)
  echo "no setup $setup for the $process"; exit 2
  ;;
esac

rc=0
relay_ackcount "$last" "$n" "$resent" "$resent" || rc=$?
relay_stop || true
exit $rc
