# Shared shell helpers of the buffer-server scenarios and of ./run.sh:
# source it from bash (with set -euo pipefail), then
#
#   relay_begin <source root>        a fresh machine root (VQ_SYSROOT), and a
#                                    trap that ends what was started, by PID,
#                                    and removes the root; the writers record
#                                    the times of their puts in RL_TIMES
#                                    (VQ_TEST_TIMES, read by countputs.py);
#                                    with RL_CLIENT_TZ set, every client
#                                    process runs in that zone (TZ)
#   relay_server [fixture]           starts the loopback test server, which
#                                    keeps UTC (its clock and the zone of its
#                                    typed times); sets RL_PORT and RL_CONTROL
#   ctl <command>                    one control command; prints its answer
#   relay_serverkind                 a server of major version 2 (or 3 with
#                                    RL_MAJOR3=1); sets RL_PUTCODE
#   relay_inis <timeout> [KEY=VALUE ...]
#                                    VQPC.INI, vqlogin.ini (the test server as
#                                    the home node) and vqclient.ini with
#                                    BUFFERING=1 and the given [APIBUFFER] keys
#   relay_start <vqrelay>            starts vqrelay, waits until its shared
#                                    buffers are live; sets RL_RELAY_PID
#   relay_stop                       SIGTERM (the normal shutdown); returns
#                                    vqrelay's exit code
#   With RL_VIA_SERVICE=1 in the environment, relay_start installs vqrelay
#   as a service (once) and starts it with -start, and relay_stop stops it
#   with -stop and waits for its process to end (RL_SERVICE_PID).
#   relay_kill                       SIGKILL
#   relay_refused <vqrelay>          a start that must fail: succeeds when
#                                    vqrelay ends with exit code 1 (a start
#                                    that does not end is stopped)
#   relay_writers <bufwrite> <writers> <points each> <count> [first point [pause]]
#                                    starts writers in the background, writer
#                                    w on its own points (with pause ms after
#                                    each value); RL_WRITERS holds the PIDs
#   relay_wait_writers               waits for them; fails when one failed
#   relay_wait_until <seconds> <command...>
#                                    runs the command every 0.2 s until it
#                                    succeeds, at most seconds * 5 times
#   relay_wait_bounded <seconds> <command...>
#                                    the same within seconds of wall-clock
#                                    time (relay_tool tries are cut at the
#                                    time left)
#   relay_arrived <value> <points> [atleast]
#                                    succeeds when the snapshot of every point
#                                    ("2", "1-12") at the server is the value
#                                    (or, with atleast, the value or more)
#   relay_filecount <path>           the count in a buffer file's header (0
#                                    without a file)
#   relay_ackcount <last point> <puts per point> <resends> <replays>
#                                    the end of a kill scenario whose writers
#                                    record their answers (ackwrite,
#                                    VQ_TEST_ACKDIR): waits (bounded) until
#                                    every acknowledged put of points 2 to
#                                    last has arrived, prints the count and
#                                    vqpc.log's recovery lines, and fails on
#                                    a loss, a step back that is no whole
#                                    resend or replay, or a bad buffer file
#   relay_tool <args...>             tests/services/relaytool.py
#
# RL_ROOT is the machine root, RL_DAT its VQHOME\DAT (vqpc.log, APIBUF.DAT).

relay_begin() {
  RL_SRC=$1
  RL_ROOT=$(mktemp -d)
  export VQ_SYSROOT=$RL_ROOT
  RL_DAT=$RL_ROOT/drive_c/VQPC/dat
  RL_TIMES=$RL_ROOT/times
  mkdir -p "$RL_TIMES"
  export VQ_TEST_TIMES=$RL_TIMES
  [ -z "${RL_CLIENT_TZ:-}" ] || export TZ=$RL_CLIENT_TZ
  RL_SERVER_PID=
  RL_RELAY_PID=
  RL_SERVICE_PID=
  RL_WRITERS=()
  RL_TRY_LIMIT=
  trap relay_cleanup EXIT
}

# Ends a process that is not our child (a service) and waits until it is gone.
relay_end_process() {
  local _
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

relay_cleanup() {
  local pid
  for pid in "${RL_WRITERS[@]}" $RL_RELAY_PID $RL_SERVER_PID; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  [ -z "$RL_SERVICE_PID" ] || relay_end_process "$RL_SERVICE_PID"
  relay_tool removeobjects || true
  rm -rf "$RL_ROOT"
}

relay_tool() {
  if [ -n "${RL_TRY_LIMIT:-}" ]; then
    timeout --foreground -k 1 "$RL_TRY_LIMIT" python3 "$RL_SRC/tests/services/relaytool.py" "$@"
  else
    python3 "$RL_SRC/tests/services/relaytool.py" "$@"
  fi
}

ctl() { relay_tool ctl "$RL_CONTROL" "$1"; }

# The server's kind: of major version 2, where vqrelay delivers snapshots
# with the classic put (code 5), or with RL_MAJOR3=1 of major version 3,
# where it sends them as snapshot events through vqut_sendevents (code 25).
# RL_PUTCODE is the function code of the put requests.
relay_serverkind() {
  if [ "${RL_MAJOR3:-0}" = 1 ]; then
    RL_PUTCODE=25
  else
    RL_PUTCODE=5
    ctl 'set {"serverversion": null}' >/dev/null
  fi
}

relay_server() {
  local args=(--port 0 --parent $$)
  [ $# -gt 0 ] && args+=(--fixture "$1")
  TZ=UTC0 python3 "$RL_SRC/tests/server/vqtestserver.py" "${args[@]}" >"$RL_ROOT/server.out" &
  RL_SERVER_PID=$!
  relay_wait_until 10 grep -q '^PORT' "$RL_ROOT/server.out"
  read -r _ RL_PORT _ RL_CONTROL <"$RL_ROOT/server.out"
}

relay_inis() {
  local timeout=$1 kv
  shift
  mkdir -p "$RL_ROOT/windows" "$RL_DAT"
  printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' >"$RL_ROOT/windows/VQPC.INI"
  printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,%s\r\n[NETWORK]\r\nTIMEOUT=%s\r\n' \
    "$RL_PORT" "$timeout" >"$RL_DAT/vqlogin.ini"
  {
    printf '[APIBUFFER]\r\nBUFFERING=1\r\n'
    for kv in "$@"; do printf '%s\r\n' "$kv"; done
  } >"$RL_DAT/vqclient.ini"
}

relay_buffers_live() {
  relay_tool live VQAPINODEBUFFER1MEM VQAPINODEBUFFER2MEM VQAPIFILEBUF
}

# Waits until vqrelay (process $1) has made its shared buffers; fails when
# it ends first or they do not appear.
relay_wait_live() {
  local _
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || { echo "vqrelay ended at its start"; return 1; }
    relay_buffers_live && return 0
    sleep 0.1
  done
  echo "vqrelay's buffers did not appear"
  return 1
}

relay_service_start() {
  RL_RELAY_BIN=$1
  local name _
  name=$(basename "$1")
  if [ ! -e "$RL_ROOT/services/$name/config" ]; then
    "$1" -install >>"$RL_ROOT/relay.out" 2>&1 || { echo "vqrelay -install failed"; cat "$RL_ROOT/relay.out"; return 1; }
  fi
  "$1" -start >>"$RL_ROOT/relay.out" 2>&1 || { echo "vqrelay -start failed"; cat "$RL_ROOT/relay.out"; return 1; }
  read -r _ _ _ _ _ _ _ RL_SERVICE_PID <"$RL_ROOT/services/$name/status"
  relay_wait_live "$RL_SERVICE_PID" || { RL_SERVICE_PID=; return 1; }
}

relay_service_stop() {
  local rc=0 _
  "$RL_RELAY_BIN" -stop >>"$RL_ROOT/relay.out" 2>&1 || rc=$?
  for _ in $(seq 300); do
    kill -0 "$RL_SERVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$RL_SERVICE_PID" 2>/dev/null; then echo "the vqrelay service outlived its stop"; rc=1; fi
  RL_SERVICE_PID=
  return $rc
}

relay_start() {
  if [ "${RL_VIA_SERVICE:-0}" = 1 ]; then
    relay_service_start "$1"
    return
  fi
  "$1" >>"$RL_ROOT/relay.out" 2>&1 &
  RL_RELAY_PID=$!
  relay_wait_live "$RL_RELAY_PID" && return 0
  wait "$RL_RELAY_PID" || true
  RL_RELAY_PID=
  return 1
}

relay_stop() {
  if [ "${RL_VIA_SERVICE:-0}" = 1 ]; then
    relay_service_stop
    return
  fi
  local rc=0
  kill -TERM "$RL_RELAY_PID"
  wait "$RL_RELAY_PID" || rc=$?
  RL_RELAY_PID=
  return $rc
}

relay_kill() {
  kill -KILL "$RL_RELAY_PID"
  wait "$RL_RELAY_PID" 2>/dev/null || true
  RL_RELAY_PID=
}

relay_refused() {
  "$1" >>"$RL_ROOT/relay.out" 2>&1 &
  RL_RELAY_PID=$!
  local _ rc=0
  for _ in $(seq 100); do
    if ! kill -0 "$RL_RELAY_PID" 2>/dev/null; then
      wait "$RL_RELAY_PID" || rc=$?
      RL_RELAY_PID=
      [ $rc -eq 1 ] && return 0
      echo "vqrelay ended with $rc"
      return 1
    fi
    sleep 0.1
  done
  echo "vqrelay started"
  grep -a "" "$RL_DAT/vqpc.log" | tail -n 12
  relay_stop || true
  return 1
}

relay_writers() {
  local writer=$1 writers=$2 each=$3 count=$4 first=${5:-1} pause=${6:-0} w
  for w in $(seq 0 $((writers - 1))); do
    "$writer" $((first + w * each)) "$count" 1 "$each" "$pause" >>"$RL_ROOT/writers.out" &
    RL_WRITERS+=($!)
  done
}

relay_wait_writers() {
  local pid failed=0
  for pid in "${RL_WRITERS[@]}"; do wait "$pid" || failed=1; done
  RL_WRITERS=()
  cat "$RL_ROOT/writers.out"
  return $failed
}

# Tries at most seconds * 5 times, 0.2 s apart: under load the wait is
# longer than its seconds, so that a slow start does not fail a test.
relay_wait_until() {
  local seconds=$1 i
  shift
  for i in $(seq $((seconds * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# As relay_wait_until, but the bound holds in wall-clock time: a try of
# relay_tool inside the command is cut at the time left (RL_TRY_LIMIT), so
# that a server that does not answer cannot stretch the wait.
relay_wait_bounded() {
  local seconds=$1 deadline left
  shift
  # Microseconds of the wall clock, read without a subshell.
  deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
  while :; do
    left=$((deadline - ${EPOCHREALTIME/./}))
    [ "$left" -gt 0 ] || return 1
    RL_TRY_LIMIT=$(printf '%d.%06d' $((left / 1000000)) $((left % 1000000)))
    if "$@" >/dev/null 2>&1; then RL_TRY_LIMIT=; return 0; fi
    RL_TRY_LIMIT=
    [ $((${EPOCHREALTIME/./} + 200000)) -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

relay_filecount() {
  local c
  c=$(od -An -t d4 -j 4 -N 4 "$1" 2>/dev/null | tr -d ' ')
  echo "${c:-0}"
}

relay_arrived() { relay_tool arrived "$RL_CONTROL" "$@"; }

relay_ackcounted() {
  ctl received | python3 "$RL_SRC/tests/services/countputs.py" "2-$1" "$2" --acked "$VQ_TEST_ACKDIR" \
    --resent-max "$3" --replays-max "$4"
}
relay_ackcount() {
  local log=$RL_DAT/vqpc.log out rc=0
  # A vqrelay whose connect or request failed connects again once the
  # connection's hold of 60 seconds after that failure has passed.
  relay_wait_bounded 120 relay_ackcounted "$@" >/dev/null || echo "not all arrived in time"
  out=$(relay_ackcounted "$@") || rc=$?
  # The points that lost or broke order, and the sum.
  grep -E "lost [1-9]|in order False|never put" <<<"$out" | head -n 40 || true
  tail -n 1 <<<"$out"
  echo "buffer file $(relay_filecount "$RL_DAT/APIBUF.DAT"), $(relay_tool rings)"
  grep -a "taken over\|left in the shared buffers\|abandoned\|Damaged\|repaired\|recovered\|kept\|moved into the buffer file" \
    "$log" | sed 's/[0-9][0-9]*/N/g' | sort | uniq -c | head -n 20 || true
  if grep -a "Bad buffer file\|fatal error" "$log"; then rc=1; fi
  if [ $rc -ne 0 ]; then
    echo "--- vqpc.log"
    grep -a "" "$log" | tail -n 30
  fi
  return $rc
}
