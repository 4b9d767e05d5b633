#!/usr/bin/env bash
# The lines vqrelay and a writer log around a normal stop, with real
# processes and no server:
#  - the home server's entry has port 0, which is refused: vqrelay's
#    connect names the server as the entry wrote it, without a port nobody
#    wrote;
#  - BUF1SIZE is too small: vqrelay reads the settings at its start and
#    again at the library's first connection, and says so once;
#  - a writer puts before, during and after vqrelay's stop (SIGTERM, exit
#    code 0). The stop holds the buffers' locks until vqrelay ends; the
#    writer, taking the locks over, says for each that a stopped buffer
#    server left it, and that it checked the file after a stopped buffer
#    server, not after a process that died.
#   relay_loglines.sh <vqrelay> <bufwrite> <source root>
set -euo pipefail
relay=$1; writer=$2; src=$3
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
log=$RL_DAT/vqpc.log
fail() { echo "$1"; grep -a "" "$log" | tail -n 30; exit 1; }
RL_PORT=0
relay_inis 3 SENDRATE=1 PAUSERATE=1 RETRYRATE=1 BUF1SIZE=35
relay_start "$relay"
# Puts every 5 ms, from a point the writer has stored on until well after
# the stop.
relay_writers "$writer" 1 1 600 2 5
stored() { read -r _ _ _ count _ < <(relay_tool rings) && [ "$count" -gt 0 ]; }
relay_wait_until 30 stored || fail "the writer stored nothing"
rc=0
relay_stop || rc=$?
[ $rc -eq 0 ] || fail "vqrelay's stop ended with $rc"
relay_wait_writers >/dev/null || true  # its puts during the stop got -184

out=$RL_ROOT/relay.out
grep -aF "Server 127.0.0.1 has no port from 1 to 65535: not connected" "$out" || fail "the server is not named as its entry wrote it"
if grep -aF "127.0.0.1:0" "$out"; then fail "a port nobody wrote is named"; fi
said=$(grep -ac "APIBUFFER: BUF1SIZE 35 is too small for a ring buffer; using 32768" "$out" || true)
[ "$said" -eq 1 ] || fail "vqrelay said BUF1SIZE is too small $said times"
grep -a "bufwrite>VQ-API> APIBUFFER: Buffer file checked after a stopped buffer server ended holding its lock" "$log" ||
  fail "the writer did not check the file after the stop"
if grep -a "after a process died holding its lock" "$log"; then fail "the stop reads as a death"; fi
# Each lock the stop held is taken over as one a stopped server left, not
# as one of a process that died.
grep -a "bufwrite>VQ-API> APIBUFFER: Received mutex left held by a stopped buffer server." "$log" ||
  fail "the writer did not say that it took the locks of a stopped buffer server"
if grep -a "Received mutex from abandoned process.\|recovered from a process that died" "$log"; then
  fail "a lock of the stop reads as a death"
fi
