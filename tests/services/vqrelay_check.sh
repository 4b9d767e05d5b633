#!/usr/bin/env bash
# Checks of the vqrelay program that need no server:
#   vqrelay_check.sh <vqrelay> <source root> symbols|options|initfailure|console
set -euo pipefail
relay=$1
src=$2
case $3 in
symbols)
  # The program's copies of the class library, the platform layer and the
  # buffering are its own: it exports nothing of ours, and all it takes
  # from vqapi32 are names of the ordinal tables.
  # (A sanitizer build adds its runtime's own names; they are not ours.)
  sanitizer='^_*(asan|ubsan|lsan|sanitizer|tsan)_'
  defined=$(nm -D --defined-only "$relay" | awk '{print $3}' | grep -v '@' | grep -Ev "$sanitizer" || true)
  if [ -n "$defined" ]; then echo "vqrelay exports: $defined"; exit 1; fi
  shopt -s nullglob
  exported=$(cat /dev/null "$src"/api/*.ordinals "$src"/api/*/*.ordinals "$src"/buffering/*.ordinals | sed 's/#.*//' | awk 'NF {print $1}' | sort -u)
  imported=$(nm -D --undefined-only "$relay" | awk '$1 == "U" && $2 !~ /@/ {print $2}' | grep -Ev "$sanitizer" | sort -u || true)
  stray=$(comm -23 <(echo "$imported") <(echo "$exported") | grep -v '^$' || true)
  # Under a sanitizer the runtime interposes the C library, whose names then
  # show without their version: only the names of ours can be checked there.
  # (Read nm's whole output: grep -q would end the pipe early, and with
  # pipefail nm's broken pipe would make the test false.)
  if [ "$(nm -D "$relay" | grep -c '__asan_init' || true)" -gt 0 ]; then
    stray=$(echo "$stray" | grep -E '^(vq|VQ)' || true)
  fi
  if [ -n "$stray" ]; then echo "vqrelay binds to names outside the ordinal tables: $stray"; exit 1; fi
  # And it does take its buffering from itself: no buffering or class name
  # is bound from the library.
  if [ "$(nm -D --undefined-only "$relay" | grep -c 'VQ\|apibuffer' || true)" -gt 0 ]; then echo "vqrelay binds a class of the library"; exit 1; fi
  [ "$(nm -C "$relay" | grep -c 'VQdrain::sendcycle' || true)" -gt 0 ] || { echo "vqrelay has no buffering of its own"; exit 1; }
  ;;
options)
  out=$("$relay" -v)
  [ "$out" = $'Version: 1.1.6\nProgram: vqrelay' ] || { echo "-v printed: $out"; exit 1; }
  out=$("$relay" -x)
  [ "$out" = "Unrecognized command line option -x" ] || { echo "-x printed: $out"; exit 1; }
  # -? is the service actions' help: their usage, then the program's own.
  own=$(printf '\n\n      -v           Show the program version\n\n\n' | od -c)
  [ "$("$relay" -? | head -n 1)" = "Usage: $relay <action> [-depend <dependent service>]" ] || { echo "-? usage differs"; exit 1; }
  [ "$("$relay" -? | tail -c 48 | od -c)" = "$own" ] || { echo "-? usage differs: $("$relay" -?)"; exit 1; }
  ;;
initfailure)
  # A start that fails exits with 1 and says in one line on the standard
  # error what failed (the file or directory and the system's reason), and
  # writes the same to the Application event log.
  root=$(mktemp -d)
  trap 'chmod -R u+w "$root"; rm -rf "$root"' EXIT
  stamp='^[0-9][0-9]-[A-Z][a-z][a-z]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] vqrelay>'
  failing() {  # <case> <text the line must hold>...
    local name=$1; shift
    set +e
    VQ_SYSROOT=$root/$name "$relay" >"$root/$name.out" 2>"$root/$name.err"
    local rc=$?
    set -e
    [ $rc -eq 1 ] || { echo "$name: exit code $rc"; exit 1; }
    # The log lines echoed before it aside (and the word that they go to
    # another file than VQHOME's vqpc.log), the failure is one line, the
    # last.
    local line
    line=$(grep -v -e "$stamp" -e '^vqrelay: cannot write the message log ' "$root/$name.err" || true)
    [ "$(grep -c . <<<"$line")" -eq 1 ] && [ "$(tail -n 1 "$root/$name.err")" = "$line" ] ||
      { echo "$name: standard error: $(cat "$root/$name.err")"; exit 1; }
    for want in "$@"; do
      grep -qF -- "$want" <<<"$line" || { echo "$name: no '$want' in: $(cat "$root/$name.err")"; exit 1; }
      grep -qF -- "$want" "$root/$name/eventlog/Application.log" || { echo "$name: no event log line"; exit 1; }
    done
  }
  # Without VQPC.INI, or without VQHOME in it, the settings cannot be read.
  mkdir -p "$root/noini/windows" "$root/nohome/windows"
  failing noini "windows/VQPC.INI" "No such file or directory"
  printf '[VQPC]\nVQPCSHARE=C:\\\n' >"$root/nohome/windows/VQPC.INI"
  failing nohome "windows/VQPC.INI" "VQHOME is not set"
  # A VQHOME of a megabyte.
  mkdir -p "$root/longhome/windows"
  { printf '[VQPC]\nVQHOME=C:\\'; head -c 1048576 /dev/zero | tr '\0' x; printf '\n'; } >"$root/longhome/windows/VQPC.INI"
  failing longhome "windows/VQPC.INI" "VQHOME is too long"
  # A VQHOME of binary bytes names no directory that exists: the buffer
  # file cannot be made, and the line shows the bytes escaped.
  mkdir -p "$root/binary/windows"
  printf '[VQPC]\nVQHOME=C:\\\001\377z\n' >"$root/binary/windows/VQPC.INI"
  failing binary 'drive_c/\x01\xFFz/DAT/APIBUF.DAT' "No such file or directory"
  # A read-only machine root: nothing can be made in it. (A privileged user
  # writes there anyway; the case cannot be seen then.)
  mkdir -p "$root/readonly/windows" "$root/readonly/drive_c/VQ/DAT"
  printf '[VQPC]\nVQHOME=C:\\VQ\n' >"$root/readonly/windows/VQPC.INI"
  chmod -R a-w "$root/readonly"
  if [ ! -w "$root/readonly" ]; then
    set +e
    VQ_SYSROOT=$root/readonly timeout 30 "$relay" >/dev/null 2>"$root/readonly.err"
    rc=$?
    set -e
    [ $rc -eq 1 ] || { echo "readonly: exit code $rc"; exit 1; }
    grep -q "Permission denied" "$root/readonly.err" || { echo "readonly: $(cat "$root/readonly.err")"; exit 1; }
  fi
  ;;
console)
  # Run from a console, vqrelay writes each line it logs to vqpc.log also
  # to its standard error, after the record's time stamp; it runs on in each
  # case and stops on SIGTERM with exit code 0. The log is as it was.
  . "$src/tests/services/relaylib.sh"
  relay_begin "$src"
  stamp='^[0-9][0-9]-[A-Z][a-z][a-z]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] vqrelay>VQ-API> '
  # A port where nothing listens: connects are refused at once.
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  onecase() {  # <case> <line that must be shown>
    local name=$1 want=$2 dat rc=0 _
    export VQ_SYSROOT=$RL_ROOT/$name
    dat=$VQ_SYSROOT/drive_c/VQPC/dat
    mkdir -p "$VQ_SYSROOT/windows" "$dat"
    printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' >"$VQ_SYSROOT/windows/VQPC.INI"
    [ "$name" = nologin ] ||
      printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,%s\r\n' "$port" >"$dat/vqlogin.ini"
    case $name in
      buffering0) printf '[APIBUFFER]\r\nBUFFERING=0\r\n' >"$dat/vqclient.ini" ;;
      clientdir) mkdir "$dat/vqclient.ini" ;;
      randombytes) head -c 4096 /dev/urandom >"$dat/vqclient.ini" ;;
      nologin) printf '[APIBUFFER]\r\nBUFFERING=1\r\n' >"$dat/vqclient.ini" ;;
      maxfilesize) printf '[APIBUFFER]\r\nBUFFERING=1\r\nMAXFILESIZE=-5\r\n' >"$dat/vqclient.ini" ;;
    esac
    "$relay" >"$VQ_SYSROOT/out" 2>"$VQ_SYSROOT/err" &
    RL_RELAY_PID=$!
    relay_wait_until 30 grep -qF -- "$want" "$VQ_SYSROOT/err" ||
      { echo "$name: '$want' not shown: $(cat "$VQ_SYSROOT/err")"; exit 1; }
    kill -0 "$RL_RELAY_PID" || { echo "$name: vqrelay ended: $(cat "$VQ_SYSROOT/err")"; exit 1; }
    relay_stop || rc=$?
    [ $rc -eq 0 ] || { echo "$name: exit code $rc"; exit 1; }
    grep -q 'APIBUFFER: Buffer server exiting.$' "$VQ_SYSROOT/err" || { echo "$name: the stop not shown"; exit 1; }
    # Every line is a stamped record, and the log holds each of them.
    if grep -v "$stamp" "$VQ_SYSROOT/err"; then echo "$name: lines without the stamp"; exit 1; fi
    local log
    log=$(tr -d '\r' <"$dat/vqpc.log")
    while read -r _ _ text; do
      grep -qxF -- "$text" <<<"$log" || { echo "$name: '$text' is not in vqpc.log: $log"; exit 1; }
    done <"$VQ_SYSROOT/err"
    [ "$(grep -c . "$VQ_SYSROOT/err")" -eq "$(grep -c '^vqrelay>' <<<"$log")" ] ||
      { echo "$name: standard error and vqpc.log differ"; exit 1; }
    relay_tool removeobjects
  }
  onecase noclient "vqrelay>VQ-API> APIBUFFER: Unable to connect to server on start-up."
  onecase buffering0 "vqrelay>VQ-API> APIBUFFER: Unable to connect to server on start-up."
  onecase clientdir "vqrelay>VQ-API> APIBUFFER: Unable to connect to server on start-up."
  onecase randombytes "vqrelay>VQ-API> APIBUFFER: Unable to connect to server on start-up."
  onecase nologin "vqrelay>VQ-API> APIBUFFER: Unable to connect to server on start-up."
  onecase maxfilesize "vqrelay>VQ-API> APIBUFFER: Input will be prevented till file shrinks"
  ;;
esac
