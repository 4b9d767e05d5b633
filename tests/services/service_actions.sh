#!/usr/bin/env bash
# The service actions of vqlogsrv and vqrelay end to end, against their real
# processes started by the service host:
#   service_actions.sh <vqlogsrv> <vqrelay> <source root> logsrv|relay|options
# Progress lines depend on timing: only first and last lines are compared.
set -euo pipefail
logsrv=$1; relay=$2; src=$3
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
out=$RL_ROOT/out

# action <expected exit code> <program> <args...>: runs one action, output in $out.
action() {
  local want=$1 rc=0
  shift
  "$@" >"$out" 2>&1 || rc=$?
  [ "$rc" -eq "$want" ] || { echo "$* ended with $rc, not $want:"; cat "$out"; exit 1; }
}
first() { [ "$(head -n 1 "$out")" = "$1" ] || { echo "first line: $(head -n 1 "$out") (wanted: $1)"; cat "$out"; exit 1; }; }
last() { [ "$(tail -n 1 "$out")" = "$1" ] || { echo "last line: $(tail -n 1 "$out") (wanted: $1)"; cat "$out"; exit 1; }; }
service_pid() { local _ p; read -r _ _ _ _ _ _ _ p <"$RL_ROOT/services/$1/status"; echo "$p"; }
gone() { ! kill -0 "$1" 2>/dev/null; }

case $4 in
logsrv)
  mkdir -p "$RL_DAT" "$RL_ROOT/windows"
  printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\nMAXLOGSIZE=4096\r\n' >"$RL_ROOT/windows/VQPC.INI"
  # On NT the library's own check at load does not rotate: the service's does.
  export OS=Windows_NT
  head -c 10000 /dev/zero | tr '\0' 'x' >"$RL_DAT/vqpc.log"
  action 0 "$logsrv" -install
  last "Service vqlogsrv Installed."
  action 1 "$logsrv" -install
  last "Error installing service $logsrv. The specified service already exists. "
  action 1 "$logsrv" -query
  last "Service vqlogsrv is not running."
  action 0 "$logsrv" -start
  last "vqlogsrv Started Successfully."
  pid=$(service_pid vqlogsrv)
  RL_SERVICE_PID=$pid
  # The first check runs at once: the grown log becomes its first generation.
  relay_wait_until 20 test -e "$RL_DAT/vqpc0000.log" || { echo "the log was not rotated"; exit 1; }
  [ "$(wc -c <"$RL_DAT/vqpc0000.log")" -eq 10000 ] || { echo "vqpc0000.log is not the grown log"; exit 1; }
  action 0 "$logsrv" -start
  last "Service vqlogsrv is running."
  action 0 "$logsrv" -query
  first "Current State: Running"
  action 1 "$logsrv" -pause
  first "Pausing service vqlogsrv"
  last "Unknown status (14) returned by service configuration"
  action 1 "$logsrv" -continue
  first "Service vqlogsrv is not paused."
  action 0 "$logsrv" -stop
  first "Stopping service vqlogsrv"
  last "vqlogsrv Stopped Successfully."
  relay_wait_until 20 gone "$pid" || { echo "vqlogsrv outlived its stop"; exit 1; }
  grep -aq "vqlogsrv> Message server exiting." "$RL_DAT/vqpc.log" || { echo "no exit message in the log"; exit 1; }
  action 0 "$logsrv" -stop
  last "Service vqlogsrv is not running."
  # A killed service reads stopped, and its left socket and lock do not
  # block the next start.
  action 0 "$logsrv" -start
  pid=$(service_pid vqlogsrv)
  RL_SERVICE_PID=$pid
  kill -KILL "$pid"
  relay_wait_until 20 gone "$pid"
  action 1 "$logsrv" -query
  last "Service vqlogsrv is not running."
  action 0 "$logsrv" -start
  last "vqlogsrv Started Successfully."
  # SIGTERM is a shutdown: the service stops as by -stop.
  pid=$(service_pid vqlogsrv)
  RL_SERVICE_PID=$pid
  kill -TERM "$pid"
  relay_wait_until 20 gone "$pid" || { echo "vqlogsrv outlived SIGTERM"; exit 1; }
  [ "$(grep -ac "vqlogsrv> Message server exiting." "$RL_DAT/vqpc.log")" -eq 2 ] || { echo "SIGTERM did not stop it"; exit 1; }
  RL_SERVICE_PID=
  action 0 "$logsrv" -remove
  last "Service vqlogsrv deleted."
  action 1 "$logsrv" -start
  last "Error: The specified service does not exist as an installed service.  Unable to open service. vqlogsrv."
  ;;
relay)
  # vqrelay as a service: every action, and a stop while connected that
  # delivers what was buffered, as on the console.
  relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" 5
  relay_server "$RL_ROOT/fixture.json"
  ctl 'set {"serverversion": null}' >/dev/null
  relay_inis 10 SENDRATE=1 PAUSERATE=1 RETRYRATE=1
  action 0 "$relay" -install
  last "Service vqrelay Installed."
  action 0 "$relay" -start
  last "vqrelay Started Successfully."
  pid=$(service_pid vqrelay)
  RL_SERVICE_PID=$pid
  relay_wait_until 20 relay_buffers_live || { echo "vqrelay's buffers did not appear"; exit 1; }
  action 0 "$relay" -query
  first "Current State: Running"
  action 1 "$relay" -pause
  last "Unknown status returned by service configuration"
  action 0 "$relay" -start
  last "Service vqrelay is running."
  ctl 'fault {"kind": "delay", "codes": [5], "seconds": 3, "count": 1}' >/dev/null
  relay_writers "$RL_BUFWRITE" 2 2 200 2
  relay_wait_writers >/dev/null
  action 0 "$relay" -stop
  first "Stopping service vqrelay"
  last "vqrelay Stopped Successfully."
  relay_wait_until 30 gone "$pid" || { echo "vqrelay outlived its stop"; exit 1; }
  RL_SERVICE_PID=
  grep -aq "APIBUFFER: Buffer server exiting." "$RL_DAT/vqpc.log" || { echo "no shutdown in the log"; exit 1; }
  if relay_tool live VQAPINODEBUFFER1MEM; then echo "the primary buffer outlived the stop"; exit 1; fi
  # What was not delivered before the stop is in APIBUF.DAT: a console start
  # delivers it, nothing lost.
  relay_start "$relay"
  relay_wait_until 60 relay_arrived 200 2-5 || echo "not all arrived in time"
  ctl received | python3 "$src/tests/services/countputs.py" 2-5 200 --resent-max 1
  relay_stop
  action 0 "$relay" -remove
  last "Service vqrelay deleted."
  ;;
options)
  # Words the processor does not take go to the programs' own options.
  action 0 "$logsrv" -v -x
  [ "$(cat "$out")" = "$(printf 'vqlogsrv Version: 1.0.1\nVQ-API Version: 1.3.4\nUnrecognized command line option: -x')" ] || { cat "$out"; exit 1; }
  action 0 "$logsrv" -?x
  first "Service "
  action 0 "$logsrv" -?
  first "Service Usage: $logsrv <action> [-depend <dependent service>]"
  last ""
  action 0 "$logsrv" -e
  first "No error number specified"
  action 0 "$logsrv" -wait -5 -c -wait
  action 0 "$relay" -help
  first "Usage: $relay <action> [-depend <dependent service>]"
  ;;
esac
echo "ok"
