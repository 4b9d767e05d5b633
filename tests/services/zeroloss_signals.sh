#!/usr/bin/env bash
# Zero loss with real signals, at instants no crash point chooses:
#
#  lastexit     many rounds of: vqrelay started (it takes over what the
#               rounds before left), a writer puts to a point of its own,
#               then vqrelay is killed (SIGKILL) and the writer exits
#               normally (SIGTERM ends its writes; its exit handlers run)
#               within milliseconds of the kill, from 5 ms before to 5 ms
#               after it; the server down, answering late, or up while
#               vqrelay drains (one run each). The exiting writer is the last holder
#               while vqrelay dies: the rings it held must be saved or kept
#               for the next vqrelay, never removed with records in them.
#  killedwriter during an outage three writers write steadily while a fourth
#               is started and killed (SIGKILL) again and again, at any
#               instant of its puts and of its moves of the secondary into
#               APIBUF.DAT; then the server comes back. vqrelay must never
#               rename the buffer file aside.
#
# Every acknowledged put arrives (the writers record their answers,
# ackwrite.c), per point in order, duplicates only as whole resends.
#   zeroloss_signals.sh <vqrelay> <ackwrite> <source root> lastexit <down|late|up> [rounds]
#   zeroloss_signals.sh <vqrelay> <ackwrite> <source root> killedwriter [rounds]
set -euo pipefail
relay=$1; writer=$2; src=$3; scenario=$4
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
file=$RL_DAT/APIBUF.DAT
export VQ_TEST_ACKDIR=$RL_ROOT/acks
mkdir -p "$VQ_TEST_ACKDIR"
# Every writer has its answers recorded: n only bounds the values put.
n=1000000

# The answers a writer recorded so far.
answers() { stat -c %s "$VQ_TEST_ACKDIR/$1+1.ack" 2>/dev/null || echo 0; }

case $scenario in
lastexit)
  server=$5; rounds=${6:-16}; last=$((1 + rounds))
  # A block in flight at a kill is sent again whole: one per round.
  resent=$rounds
  relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
  relay_server "$RL_ROOT/fixture.json"
  relay_serverkind
  relay_inis 1 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=4096 BUF2SIZE=4096
  for r in $(seq 1 "$rounds"); do
    point=$((1 + r))
    # -5 .. +5 ms, the rounds spread over it.
    offset=$(awk -v r="$r" -v k="$rounds" 'BEGIN { printf "%.1f", -5 + 10 * ((r * 7) % k) / (k - 1) }')
    case $server in
    down) ctl refuse >/dev/null; ctl closeall >/dev/null ;;
    late) ctl 'fault {"kind": "delay", "codes": ['$RL_PUTCODE'], "seconds": 2, "skip": 0, "count": 1}' >/dev/null ;;
    up) ;;
    *) echo "unknown server state $server"; exit 2 ;;
    esac
    relay_start "$relay"
    # Puts with no pause: the rings hold records at the kill, and the writer
    # exits in the middle of its puts.
    wc=0
    relay_tool killpair "$RL_RELAY_PID" "$offset" "$VQ_TEST_ACKDIR/$point+1.ack" 1000 \
      "$writer" "$point" 3000 1 1 0 >>"$RL_ROOT/writers.out" || wc=$?
    wait "$RL_RELAY_PID" 2>/dev/null || true
    RL_RELAY_PID=
    [ "$wc" -le 1 ] || { echo "round $r: the writer ended with $wc"; exit 1; }
    echo "round $r ($server, writer $offset ms after the kill): $(answers "$point") puts, $(relay_tool rings 2>/dev/null || echo "no rings"), buffer file $(relay_filecount "$file")"
  done
  ctl 'refuse off' >/dev/null
  relay_start "$relay"
  ;;
killedwriter)
  rounds=${5:-100}; steady=3; first=$((2 + steady)); last=$((first + rounds - 1)); resent=0
  # A writer killed after the buffer file's header counted the block it
  # moved, before its secondary let the block go, leaves the block in both:
  # it is delivered twice, as a whole. Each kill replays at most one block.
  replayed=$rounds
  relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
  relay_server "$RL_ROOT/fixture.json"
  relay_serverkind
  relay_inis 1 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=2000 BUF1SIZE=4096 BUF2SIZE=4096
  relay_start "$relay"
  ctl refuse >/dev/null
  ctl closeall >/dev/null
  # Steady until the rounds are done (SIGTERM ends them).
  relay_writers "$writer" "$steady" 1 "$n" 2 1
  # A writer's first put in an outage waits out a connection attempt: the
  # rounds overlap, a new writer every quarter second, each killed 0 to 0.6
  # ms into its puts (with no pause, so that a kill falls in a put or a
  # move as often as the writer's time goes to them).
  rounders=()
  for r in $(seq 1 "$rounds"); do
    point=$((first + r - 1))
    (
      wc=0
      relay_tool killat "0.$((r % 7))" "$VQ_TEST_ACKDIR/$point+1.ack" 1 \
        "$writer" "$point" 10000 1 1 0 >>"$RL_ROOT/writers.out" 2>/dev/null || wc=$?
      echo "$wc" >"$RL_ROOT/round.$r"
    ) &
    rounders+=($!)
    sleep 0.25
  done
  # A round's status is its file: under a heavy load the pid of a round that
  # has ended can come back to a later child, and bash then forgets the
  # round's status, so that its wait fails with "not a child".
  for pid in "${rounders[@]}"; do wait "$pid" 2>/dev/null || true; done
  for r in $(seq 1 "$rounds"); do
    relay_wait_bounded 120 test -s "$RL_ROOT/round.$r" || { echo "round $r did not end"; exit 1; }
  done
  killed=$(cat "$RL_ROOT"/round.* | grep -c '^137$' || true)
  echo "$killed of $rounds writers killed in their puts"
  [ "$killed" -ge $((rounds / 2)) ] || { echo "too few writers killed while they wrote"; exit 1; }
  for pid in "${RL_WRITERS[@]}"; do kill -TERM "$pid"; done
  relay_wait_writers >"$RL_ROOT/steady.out" || true
  grep -v "of 10000 writes" "$RL_ROOT/steady.out" || true
  echo "after the kills: $(relay_tool rings), buffer file $(relay_filecount "$file")"
  ctl 'refuse off' >/dev/null
  ;;
*)
  echo "unknown scenario $scenario"; exit 2
  ;;
esac

rc=0
relay_ackcount "$last" "$n" "$resent" "${replayed:-$resent}" || rc=$?
relay_stop || true
exit $rc
