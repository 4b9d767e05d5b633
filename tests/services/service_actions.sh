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
# svc_start / svc_stop <program> <name>: a start or stop by the service host
# that must succeed; the service's process id is in $pid.
svc_start() {
  action 0 "$1" -start
  last "$2 Started Successfully."
  pid=$(service_pid "$2")
  RL_SERVICE_PID=$pid
}
svc_stop() {
  action 0 "$1" -stop
  last "$2 Stopped Successfully."
  relay_wait_until 30 gone "$pid" || { echo "$2 outlived its stop"; exit 1; }
  RL_SERVICE_PID=
}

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
handlaunch)
  # A service-mode start that did not come from the service host: a copy of
  # a running service's launch marker. The dispatcher refuses it with the
  # 1063 event, the program ends with 0, and nothing is written to the
  # descriptor the marker names; the running service is untouched.
  mkdir -p "$RL_DAT" "$RL_ROOT/windows"
  printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' >"$RL_ROOT/windows/VQPC.INI"
  action 0 "$logsrv" -install
  svc_start "$logsrv" vqlogsrv
  marker=$(tr '\0' '\n' <"/proc/$pid/environ" | grep '^VQ_SERVICE_LAUNCH=')
  events=$RL_ROOT/eventlog/Application.log
  refused() { [ "$(grep -c "Error 1063:  Unable to start Service Control Dispatcher." "$events")" -eq "$1" ]; }
  # fd 3 a regular file, a pipe of our own, and closed; vqrelay as well.
  : >"$RL_ROOT/fd3"
  action 0 env "$marker" "$logsrv" 3>>"$RL_ROOT/fd3"
  refused 1 || { echo "no 1063 event"; cat "$events"; exit 1; }
  { rc=0; env "$marker" "$logsrv" 3>&1 >/dev/null 2>&1 || rc=$?; echo "$rc" >"$RL_ROOT/rc3"; } | od -An -tx1 >"$RL_ROOT/pipe3"
  [ "$(cat "$RL_ROOT/rc3")" -eq 0 ] || { echo "a launch on a pipe of its own ended with $(cat "$RL_ROOT/rc3")"; exit 1; }
  action 0 env "$marker" "$logsrv" 3>&-
  action 0 env "$marker" "$relay" 3>>"$RL_ROOT/fd3"
  refused 4 || { echo "not every hand launch was refused"; cat "$events"; exit 1; }
  [ ! -s "$RL_ROOT/fd3" ] && [ ! -s "$RL_ROOT/pipe3" ] || { echo "a ready code was written"; exit 1; }
  # The service kept its lock and answers as before.
  action 0 "$logsrv" -query
  first "Current State: Running"
  svc_stop "$logsrv" vqlogsrv
  # A start by the service host after all this runs as before.
  svc_start "$logsrv" vqlogsrv
  svc_stop "$logsrv" vqlogsrv
  refused 4 || { echo "the host's start was refused"; cat "$events"; exit 1; }
  # Nothing of the launches is left behind.
  if ls "$RL_ROOT/services/vqlogsrv" | grep -q '^launch'; then echo "a launch record is left"; exit 1; fi
  action 0 "$logsrv" -remove
  ;;
relaystop)
  # The vqrelay service: a stop after the buffer server has ended by itself,
  # the shared objects after a service stop, and a remove while it runs.
  relay_tool fixture "$src/tests/server/fixture.json" "$RL_ROOT/fixture.json" 5
  relay_server "$RL_ROOT/fixture.json"
  relay_inis 10 SENDRATE=1 PAUSERATE=1 RETRYRATE=1
  prefix=$(relay_tool objectprefix)
  objects() { ls /dev/shm | grep -c "^$prefix" || true; }
  action 0 "$relay" -install
  svc_start "$relay" vqrelay
  relay_wait_until 20 relay_buffers_live || { echo "vqrelay's buffers did not appear"; exit 1; }
  # vqrelayctl -k ends the buffer server; the service stays running, and
  # its stop finds nothing left to wait for.
  action 0 "$RL_RELAYCTL" -k
  relay_wait_until 30 grep -aq "APIBUFFER: Buffer server exiting." "$RL_DAT/vqpc.log" || { echo "-k did not end the buffer server"; exit 1; }
  action 0 "$relay" -query
  first "Current State: Running"
  svc_stop "$relay" vqrelay
  if grep -aq "Timeout waiting for vqrelay to exit" "$RL_DAT/vqpc.log"; then echo "the stop waited for an ended server"; exit 1; fi
  [ "$(objects)" -eq 0 ] || { echo "shared objects left after the stop"; ls /dev/shm | grep "^$prefix"; exit 1; }
  # A plain start and stop leaves none either.
  svc_start "$relay" vqrelay
  relay_wait_until 20 relay_buffers_live || { echo "vqrelay's buffers did not appear"; exit 1; }
  [ "$(objects)" -gt 0 ] || { echo "no shared objects while running"; exit 1; }
  svc_stop "$relay" vqrelay
  [ "$(objects)" -eq 0 ] || { echo "shared objects left after the stop"; ls /dev/shm | grep "^$prefix"; exit 1; }
  # Removed while running: marked for deletion, still queried and stopped,
  # and gone once it has stopped.
  svc_start "$relay" vqrelay
  action 0 "$relay" -remove
  last "Service vqrelay deleted."
  kill -0 "$pid" || { echo "the remove ended the service"; exit 1; }
  action 1 "$relay" -remove
  last "Error: The specified service has been marked for deletion.  Unable to delete service. vqrelay."
  action 1 "$relay" -install
  last "Error installing service $relay. The specified service has been marked for deletion. "
  action 0 "$relay" -start
  last "Service vqrelay is running."
  action 0 "$relay" -query
  first "Current State: Running"
  svc_stop "$relay" vqrelay
  action 1 "$relay" -query
  last "Error: The specified service does not exist as an installed service.  Unable to open service vqrelay."
  [ ! -e "$RL_ROOT/services/vqrelay" ] || { echo "the removed service left its files"; ls -a "$RL_ROOT/services/vqrelay"; exit 1; }
  # Installed again, it starts and stops as a new service.
  action 0 "$relay" -install
  svc_start "$relay" vqrelay
  svc_stop "$relay" vqrelay
  action 0 "$relay" -remove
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
