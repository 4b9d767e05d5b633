#!/usr/bin/env bash
# vqrelay killed with SIGKILL in the middle of a drain, twice, and what
# survives it.
#
# What the design keeps and loses: the shared ring buffers live as long as
# a process holds them, the buffer file on disk. A killed vqrelay takes its
# send block (up to 160 events) and a record it carries between the
# secondary and the primary with it. Applications that still hold the
# segments keep buffering into them (primary, secondary, and from a full
# secondary into APIBUF.DAT), and while they do vqrelay cannot start again
# (-174). Once the last of them has ended, the segments are gone with what
# the primary and the secondary held; APIBUF.DAT remains and the next start
# drains it.
#
#  1. Four writers put to three points each while vqrelay delivers slowly
#     (small rings, so the backlog goes through the buffer file); vqrelay is
#     killed once some values have arrived. A start while the writers run
#     fails (exit 1, "Unable to create primary shared memory buffer.").
#  2. Once the writers are gone vqrelay starts, and is killed again while it
#     drains the buffer file: no process holds the segments then, so what
#     the send block and the primary held is read from the dead segments.
#  3. It starts again and drains the rest.
# Checked: no start is blocked by a corrupt buffer or file (no bad record is
# met, no file is moved aside), nothing arrives twice or out of order, and
# the values lost are at most what the design loses: in step 1 the send
# block, a carried record and the two rings' capacity, in step 2 the send
# block and the primary as read after the kill, plus a carried record.
#   zeroloss_kill.sh <vqrelay> <bufwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-3000}
writers=4; each=3; last=$((1 + writers * each))
ringsize=4096
# A record of these events is 27 bytes (a 2-byte length and the event).
ringrecords=$(((ringsize - 36) / 27))
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" "$last"
relay_server "$RL_ROOT/fixture.json"
ctl 'set {"serverversion": null}' >/dev/null
relay_inis 5 SENDRATE=20 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=$ringsize BUF2SIZE=$ringsize
log=$RL_DAT/vqpc.log
file=$RL_DAT/APIBUF.DAT

# 1. Killed while writers put and it delivers.
relay_start "$relay"
# The writers pause 3 ms after each value: they outlive the kill by far.
relay_writers "$writer" "$writers" "$each" "$n" 2 3
relay_wait_until 60 relay_arrived 20 2 atleast
relay_kill
# At once, while the writers run (no slow helper in between).
refused=0
relay_refused "$relay" || refused=$?
alive=0
for pid in "${RL_WRITERS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
echo "killed while delivering; then: $(relay_tool rings), buffer file $(relay_filecount "$file")"
if [ "$alive" -eq "$writers" ]; then
  [ $refused -eq 0 ] || { echo "vqrelay started while the writers held its segments"; exit 1; }
  grep -aq "Unable to create primary shared memory buffer." "$log" || { echo "no -174 start failure logged"; exit 1; }
  echo "a start while the writers hold the segments fails"
else
  echo "writers ended before the start attempt was over: the refused start is not checked this time"
fi
relay_wait_writers
lost1=$((2 * ringrecords + 160 + 1))

# 2. Started once they are gone, killed while it drains the buffer file.
infile=$(relay_filecount "$file")
echo "the writers are gone; the buffer file holds $infile"
lost2=0
if [ "$infile" -eq 0 ] && [ "$alive" -lt "$writers" ]; then
  # The start attempt of step 1 came after the writers and drained it all.
  echo "nothing left in the buffer file: the kill during its drain is not checked this time"
else
  [ "$infile" -gt 0 ] || { echo "nothing went through the buffer file"; exit 1; }
  # A slower drain, so that the kill finds it under way.
  relay_inis 5 SENDRATE=200 PAUSERATE=1 RETRYRATE=1 MAXTRANSFEROBJS=160 BUF1SIZE=$ringsize BUF2SIZE=$ringsize
  relay_start "$relay"
  draining() { [ "$(relay_filecount "$file")" -lt $((infile * 2 / 3)) ]; }
  relay_wait_until 60 draining || { echo "the buffer file does not drain"; exit 1; }
  relay_kill
  rings=$(relay_tool rings)
  read -r _ _ _ primary inblock _ _ <<<"$rings"
  echo "killed while draining the file: $rings, buffer file $(relay_filecount "$file")"
  lost2=$((primary + inblock + 1))
fi

# 3. Started again: the rest arrives.
relay_start "$relay"
drained() { [ "$(relay_filecount "$file")" -eq 0 ] && [ "$(relay_tool rings)" = "mode 0 primary 0 0 secondary 0" ]; }
relay_wait_until 120 drained || { echo "not drained: $(relay_tool rings), file $(relay_filecount "$file")"; exit 1; }
relay_stop
if grep -a "Bad buffer file\|activating event\|Problem opening buffer file\|fatal error" "$log"; then exit 1; fi
ctl received | python3 "$src/tests/services/countputs.py" "2-$last" "$n" --lost-max $((lost1 + lost2))
