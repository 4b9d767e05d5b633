#!/usr/bin/env bash
# The systemd units of vqrelay and vqlogsrv as `cmake --install` writes
# them, installed into a temporary prefix whose path needs quoting in a unit
# (a blank and a '%'):
#   units_check.sh <build dir> <source root> verify
#       systemd-analyze verify passes both units (exit 77, a skip, where it
#       is not installed or cannot verify even a plain unit here)
#   units_check.sh <build dir> <source root> vqrelay|vqlogsrv
#       the unit's command line, run as systemd runs it (its ExecStart with
#       its Environment and nothing else inherited, VQ_SYSROOT set over it
#       as a drop-in would, standard input /dev/null) keeps the program
#       running in the foreground; the unit's KillSignal ends it within its
#       TimeoutStopSec with a status the unit counts as a clean stop, and
#       nothing is left that holds its machine root's shared buffers; the
#       exit code 3 of vqrelay's stop after a fatal buffer error is not
#       one, and the unit restarts it
set -euo pipefail
build=$1; src=$2; check=$3
. "$src/tests/services/relaylib.sh"
. "$src/tests/install/tempinstall.sh"
relay_begin "$src"
fail() { echo "units check: $*" >&2; exit 1; }
scratch=$RL_ROOT/install
mkdir "$scratch"
prefix="$scratch/unit prefix 100%"
temp_install "$build" "$prefix" "$scratch" || fail "cmake --install failed"
unit() { echo "$VQ_UNITS/$1.service"; }
for program in vqrelay vqlogsrv; do
  [ -f "$(unit $program)" ] || fail "$program.service is not installed in $VQ_UNITS"
done
setting() { python3 "$src/tests/install/unitfile.py" "$(unit "$1")" "$2"; }

verify() {
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: the units are not verified"
    exit 77
  fi
  # A plain unit of the same shape first: where even it does not pass, verify
  # cannot work on this machine (no systemd of its own, a container).
  mkdir "$scratch/plain"
  printf '[Unit]\nDescription=plain\nWants=network-online.target\nAfter=network-online.target\n[Service]\nExecStart=%s\n[Install]\nWantedBy=multi-user.target\n' \
    "$(command -v true)" >"$scratch/plain/plain.service"
  local out rc=0
  out=$(systemd-analyze verify --man=no "$scratch/plain/plain.service" 2>&1) || rc=$?
  if [ $rc -ne 0 ]; then
    echo "systemd-analyze verify does not work here (a plain unit fails with $rc): the units are not verified"
    echo "$out"
    exit 77
  fi
  local program
  for program in vqrelay vqlogsrv; do
    rc=0
    out=$(systemd-analyze verify --man=no "$(unit $program)" 2>&1) || rc=$?
    # A setting systemd does not take is only a warning to verify, with the
    # unit's name in it: a unit passes with no line about it.
    if [ $rc -ne 0 ] || grep -F "$program.service" <<<"$out"; then
      echo "$out"
      fail "$program.service does not pass systemd-analyze verify ($rc)"
    fi
  done
  echo "systemd-analyze verify passes vqrelay.service and vqlogsrv.service"
}

# True once the process has ended (a zombie not yet waited for included).
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# Waits until the file has the line or the process ends.
wait_line() {
  local _
  for _ in $(seq 300); do
    grep -aqF "$2" "$3" 2>/dev/null && return 0
    ended "$1" && return 1
    sleep 0.1
  done
  return 1
}

# seconds of a time span in a unit ("600", "600s", "10min"); empty: the
# default of 90 seconds.
seconds() {
  case $1 in
  '') echo 90 ;;
  *min) echo $((${1%min} * 60)) ;;
  *s) echo "${1%s}" ;;
  *[!0-9]*) fail "cannot read the time span '$1'" ;;
  *) echo "$1" ;;
  esac
}

# A wait status (bash's: 128 + n for a signal n) systemd takes as a clean
# end: exit code 0, a death by SIGHUP, SIGINT, SIGTERM or SIGPIPE, or an
# exit code or signal that SuccessExitStatus names.
clean_end() {
  local status=$1 extra=$2 word
  if [ "$status" -gt 128 ]; then
    local sig
    sig=SIG$(kill -l $((status - 128)))
    case $sig in SIGHUP | SIGINT | SIGTERM | SIGPIPE) return 0 ;; esac
    for word in $extra; do [ "$word" = "$sig" ] || [ "SIG$word" = "$sig" ] && return 0; done
    return 1
  fi
  [ "$status" -eq 0 ] && return 0
  for word in $extra; do [ "$word" = "$status" ] && return 0; done
  return 1
}

run() {
  local program=$1 argv envs out=$RL_ROOT/$1.out
  mapfile -d '' argv < <(setting "$program" execstart)
  mapfile -d '' envs < <(setting "$program" environment)
  [ "${argv[0]}" = "$prefix/bin/$program" ] || fail "ExecStart runs '${argv[0]}', not $prefix/bin/$program"
  printf '%s\n' "${envs[@]}" | grep -qx 'VQ_SYSROOT=/var/lib/vq' || fail "$program.service does not set VQ_SYSROOT=/var/lib/vq"
  local signal timeout extra
  signal=$(setting "$program" KillSignal)
  timeout=$(seconds "$(setting "$program" TimeoutStopSec)")
  extra=$(setting "$program" SuccessExitStatus)

  # What the program needs of its machine root, and what shows it at work.
  mkdir -p "$RL_ROOT/windows" "$RL_DAT"
  local started
  case $program in
  vqrelay)
    # No home server: vqrelay runs on and tries again, which is enough here.
    printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' >"$RL_ROOT/windows/VQPC.INI"
    started="APIBUFFER: Unable to connect to server on start-up."
    ;;
  vqlogsrv)
    # A log above MAXLOGSIZE: vqlogsrv's start renames it.
    printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\nMAXLOGSIZE=4096\r\n' >"$RL_ROOT/windows/VQPC.INI"
    head -c 10000 /dev/zero | tr '\0' 'x' >"$RL_DAT/vqpc.log"
    started="CheckLog> Shifted"
    ;;
  esac

  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin "${envs[@]}" VQ_SYSROOT="$RL_ROOT" "${argv[@]}" \
    </dev/null >"$out" 2>&1 &
  local pid=$!
  RL_RELAY_PID=$pid
  local log=$out
  [ "$program" = vqlogsrv ] && log=$RL_DAT/vqpc.log
  if ! wait_line "$pid" "$started" "$log"; then
    cat "$out"
    fail "$program did not get to '$started' running in the foreground"
  fi
  # A program that goes to the background, or ends once it has started, has
  # ended by now.
  sleep 1
  ended "$pid" && { cat "$out"; fail "$program ended after its start: it does not run in the foreground"; }
  if [ "$program" = vqrelay ]; then
    grep -aqF "APIBUFFER: Starting buffer server." "$out" || { cat "$out"; fail "vqrelay's log lines do not reach its standard error"; }
    relay_buffers_live || fail "vqrelay runs without holding its shared buffers"
  fi

  kill -s "${signal:-SIGTERM}" "$pid"
  local _
  for _ in $(seq $((timeout * 10))); do
    ended "$pid" && break
    sleep 0.1
  done
  ended "$pid" || { kill -KILL "$pid"; fail "$program did not end within TimeoutStopSec ($timeout s) of ${signal:-SIGTERM}"; }
  local status=0
  wait "$pid" || status=$?
  RL_RELAY_PID=
  clean_end "$status" "$extra" || { cat "$out"; fail "$program ended with status $status, which the unit does not count as a clean stop"; }
  if [ "$program" = vqrelay ]; then
    grep -aqF "APIBUFFER: Buffer server exiting." "$out" || { cat "$out"; fail "vqrelay did not finish its shutdown"; }
    # Its stop after a fatal buffer error (exit code 3) is a failure that
    # the unit restarts.
    [ "$(setting vqrelay Restart)" = on-failure ] || fail "vqrelay.service does not restart on failure"
    ! clean_end 3 "$extra" || fail "vqrelay.service counts exit code 3 as a clean stop"
  else
    # Its end by the unit's signal is a stop, logged as the service's is.
    grep -aqF "vqlogsrv> Message server exiting." "$RL_DAT/vqpc.log" || { cat "$RL_DAT/vqpc.log"; fail "vqlogsrv did not log its stop"; }
    [ "$status" -eq 0 ] || fail "vqlogsrv ended with status $status, not exit code 0"
  fi
  local name
  for name in VQAPINODEBUFFER1MEM VQAPINODEBUFFER2MEM VQAPIFILEBUF; do
    ! relay_tool live "$name" || fail "the shared object $name is still held after $program ended"
  done
  echo "$program.service: $program runs in the foreground and ${signal:-SIGTERM} stops it cleanly (status $status)"
}

case $check in
verify) verify ;;
vqrelay | vqlogsrv) run "$check" ;;
*) fail "unknown check $check" ;;
esac
