#!/usr/bin/env bash
# Zero loss with a buffer file that cannot grow: vqrelay and the writers run
# under a file-size limit (ulimit -f), the file-size signal ignored, so that
# a write past the limit fails as on a full disk. The server refuses
# connections while the writers put; a writer's move of the secondary into
# the file fails and asks vqrelay to stop, which cannot save its rings: it
# keeps them, puts are refused, and everybody keeps running. When the server
# listens again, every value a writer was told was stored arrives, once and
# in order, and vqrelay goes on taking puts.
#   zeroloss_fulldisk.sh <vqrelay> <bufwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-4000}
writers=2; each=2; last=$((1 + writers * each))
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
relay_server "$RL_ROOT/fixture.json"
ctl 'set {"serverversion": null}' >/dev/null
relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=2000 BUF1SIZE=8000 BUF2SIZE=8000
ctl refuse >/dev/null
# Everything started from here can write files of 128 KiB at most.
trap '' XFSZ
ulimit -f 128
relay_start "$relay"
ctl closeall >/dev/null
relay_writers "$writer" "$writers" "$each" "$n" 2
relay_wait_writers || true  # the writes after the file filled are refused
total=$((n * writers * each))
stored=$(awk '{s += $2} END {print s + 0}' "$RL_ROOT/writers.out")
echo "stored $stored of $total"
[ "$stored" -lt "$total" ] || { echo "the buffer file never filled"; exit 1; }
holding() { grep -aq "the stop waits until they are delivered" "$RL_DAT/vqpc.log"; }
relay_wait_until 60 holding || { grep -a "" "$RL_DAT/vqpc.log" | tail -n 20; echo "vqrelay did not hold its buffers"; exit 1; }
kill -0 "$RL_RELAY_PID" 2>/dev/null || { echo "vqrelay ended"; exit 1; }
ctl 'refuse off' >/dev/null
held_ended() { grep -aq "Held stop ended" "$RL_DAT/vqpc.log"; }
relay_wait_until 120 held_ended || { grep -a "" "$RL_DAT/vqpc.log" | tail -n 20; echo "the held stop did not end"; exit 1; }
kill -0 "$RL_RELAY_PID" 2>/dev/null || { echo "vqrelay ended"; exit 1; }
if grep -a "left unsaved at stop" "$RL_DAT/vqpc.log"; then exit 1; fi
# The refused writes are the only values missing.
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --lost-max $((total - stored))
relay_stop
