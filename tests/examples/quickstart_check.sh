#!/usr/bin/env bash
# The README's quick start, run as a user runs it: against the loopback test
# server with vqrelay running, its writes are buffered and vqrelay delivers
# them; naming the server works as the default does; with vqrelay stopped
# the writes go to the server directly.
#   quickstart_check.sh <quickstart> <vqrelay> <source root>
set -euo pipefail
quickstart=$1; relay=$2; src=$3
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
fail() { echo "quick start: $*"; exit 1; }
relay_server
relay_serverkind
relay_inis 5 SENDRATE=10 PAUSERATE=1 RETRYRATE=1
relay_start "$relay"
connected() { test "$(ctl connections)" -ge 1; }
relay_wait_until 10 connected || fail "vqrelay did not connect"
relayconns=$(ctl connections)
errorline='vqpt_findpoint: [-5] Tag Not Found'
# The point's values that arrived, per connection: "<conn> <requests> <values>".
arrivals() { ctl received | relay_tool puts "$1"; }

# The default server, 100 buffered writes after the first.
out=$("$quickstart")
want="SINUSOID (point 1): value 42.5, status 0, time 09-Jul-98 16:00:00
wrote 101 snapshots to SINUSOID
$errorline"
[ "$out" = "$want" ] || fail "printed: $out"
relay_wait_until 20 relay_arrived 100 1 || fail "the buffered writes did not arrive"
while read -r conn _ values; do
  [ "$conn" -le "$relayconns" ] || fail "$values values arrived over the program's own connection $conn"
done < <(arrivals 1)

# The server named, one write (value + 1).
out=$("$quickstart" COUNTER 127.0.0.1 0)
[ "$(head -n 2 <<<"$out" | tail -n 1)" = "wrote 1 snapshots to COUNTER" ] || fail "printed: $out"
relay_wait_until 20 relay_arrived 8 2 || fail "the write to COUNTER did not arrive"

# Without vqrelay the puts go to the server at once, over the program's
# connection.
relay_stop
ctl clear >/dev/null
out=$("$quickstart" SINUSOID "" 5)
grep -q "^wrote 6 snapshots to SINUSOID$" <<<"$out" || fail "printed without vqrelay: $out"
relay_arrived 5 1 || fail "the direct writes did not arrive"
[ "$(arrivals 1 | awk '{v += $3} END {print v + 0}')" -eq 6 ] || fail "not 6 direct puts: $(arrivals 1)"
echo "quick start: read, write, buffered writes through vqrelay, direct writes without it, an error text"
