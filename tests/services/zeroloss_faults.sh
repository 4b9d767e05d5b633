#!/usr/bin/env bash
# Zero loss while the server closes connections again and again during a
# drain: two writers put to two points each while vqrelay delivers, and the
# server
#  - cuts the reply of the put-snapshots request (code 5, or the snapshot
#    events of code 25 for a major-3 server, RL_MAJOR3=1) four times
#    (closemid: it has taken the values, the client sees a transport
#    failure), and
#  - closes connections after some replies (closeafter: the next request
#    meets a closed connection, the server never takes it).
# Every value must arrive, in order per point. The only duplicates allowed
# are those of the resend rule: a block whose send failed is sent again
# whole, on the new connection, before anything new is taken. A block of
# snapshot puts is one request, so nothing of it was marked delivered and
# the resend repeats the cut request exactly: one repeated request per cut
# reply, four in all, and none for a closed connection (the request sent
# there never reached the server).
#   zeroloss_faults.sh <vqrelay> <bufwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-3000}
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" 5
relay_server "$RL_ROOT/fixture.json"
relay_serverkind
relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=2000
relay_start "$relay"
cuts=4
for skip in 2 9 17 26; do
  ctl 'fault {"kind": "closemid", "codes": ['$RL_PUTCODE'], "after": 2, "count": 1, "skip": '$skip'}' >/dev/null
done
ctl 'fault {"kind": "closeafter", "replies": 12, "count": 60}' >/dev/null
relay_writers "$writer" 2 2 "$n" 2
relay_wait_writers
relay_wait_until 120 relay_arrived "$n" 2-5 || echo "not all arrived in time"
echo "connections accepted: $(ctl connections)"
out=$(ctl received | python3 "$src/tests/services/countputs.py" 2-5 "$n" --resent-max $cuts) || { echo "$out"; exit 1; }
echo "$out"
# Each cut reply is followed by the exact resend of its request (a resend
# that was not exact would show as duplicates above). Whether the last cut
# meets a request at all, or a cut meets the resend of an earlier one,
# depends on how the writers' puts fall into blocks, so at least one and at
# most one per cut.
resent=$(sed -n 's/.*resent blocks \([0-9]*\) .*/\1/p' <<<"$out")
[ "${resent:-0}" -ge 1 ] && [ "$resent" -le $cuts ] || { echo "expected 1 to $cuts resent blocks, one per cut reply"; exit 1; }
