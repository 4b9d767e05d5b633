#!/usr/bin/env bash
# Zero loss through an outage: the server refuses connections while writer
# processes put buffered snapshots (they go through the primary, the
# secondary and the buffer file); then it listens again, and every value
# must arrive once, in order per point, at the time its put gives it.
#   zeroloss_outage.sh <vqrelay> <writer> <source root> [N [writers [points each]]]
# Each of the writers puts the values 1..N to each of its own points. They
# start in the outage and end in it: they never reach the server, and their
# times carry no zone correction.
#
# With RL_TIMEWRITE (tests/services/timewrite) one more process, on a point
# of its own, starts in the outage and goes on after it: in the outage it
# puts with given times and with time 0, one and many at a time; once the
# values of the outage have arrived, another process puts one value to that
# point directly (the point's one snapshot is then a classic one), and the
# first goes on: its first puts after the outage, a given time first, ask
# for the server's version and refresh the zone difference from that
# snapshot. RL_CLIENT_TZ puts the clients in another zone than the server's.
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-20000}; writers=${5:-1}; each=${6:-1}
timewriter=${RL_TIMEWRITE:-}
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
last=$((1 + writers * each)); late=$((last + 1))
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$late"
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=2000
relay_start "$relay"
ctl refuse >/dev/null
ctl closeall >/dev/null
export VQ_TEST_UNREACHED=1
relay_writers "$writer" "$writers" "$each" "$n" 2
unset VQ_TEST_UNREACHED
relay_wait_writers
# The writes went through the secondary into the buffer file.
[ "$(relay_filecount "$RL_DAT/APIBUF.DAT")" -gt 0 ] || { echo "nothing reached the buffer file"; exit 1; }
if [ -n "$timewriter" ]; then
  # Values 1-6 in the outage, 7 is the direct put, 8-12 after the outage.
  lateend=12
  "$timewriter" "$late" 1 "ueezme|scemze" >"$RL_ROOT/late.out" &
  RL_WRITERS+=($!)
  latepid=$!
  relay_wait_until 60 grep -q waiting "$RL_ROOT/late.out" || { echo "the late writer did not put"; cat "$RL_ROOT/late.out"; exit 1; }
fi
ctl 'refuse off' >/dev/null
relay_wait_until 120 relay_arrived "$n" "2-$last" || echo "not all arrived in time"
if [ -n "$timewriter" ]; then
  relay_wait_until 30 relay_arrived 6 "$late" || echo "the late writer's values of the outage did not arrive in time"
  "$timewriter" "$late" 7 d || { echo "the direct put failed"; exit 1; }
  kill -USR1 "$latepid"
  relay_wait_writers
  relay_wait_until 30 relay_arrived "$lateend" "$late" || echo "the late writer's values did not arrive in time"
  rc=0
  ctl received | python3 "$src/tests/services/countputs.py" "$late" "$lateend" || rc=1
  grep -a "tz_diff" "$RL_DAT/vqpc.log" && { echo "the zone difference was not refreshed"; rc=1; }
  [ $rc -eq 0 ] || exit 1
fi
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n"
