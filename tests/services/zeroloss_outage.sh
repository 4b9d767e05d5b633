#!/usr/bin/env bash
# Zero loss through an outage: the server refuses connections while writer
# processes put buffered snapshots (they go through the primary, the
# secondary and the buffer file); then it listens again, and every value
# must arrive once, in order per point.
#   zeroloss_outage.sh <vqrelay> <bufwrite> <source root> [N [writers [points each]]]
# Each of the writers puts the values 1..N to each of its own points.
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-20000}; writers=${5:-1}; each=${6:-1}
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
last=$((1 + writers * each))
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=2000
relay_start "$relay"
ctl refuse >/dev/null
ctl closeall >/dev/null
relay_writers "$writer" "$writers" "$each" "$n" 2
relay_wait_writers
# The writes went through the secondary into the buffer file.
[ "$(relay_filecount "$RL_DAT/APIBUF.DAT")" -gt 0 ] || { echo "nothing reached the buffer file"; exit 1; }
ctl 'refuse off' >/dev/null
relay_wait_until 120 relay_arrived "$n" "2-$last" || echo "not all arrived in time"
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n"
