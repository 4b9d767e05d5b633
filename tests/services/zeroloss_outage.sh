#!/usr/bin/env bash
# Zero loss through an outage: the server refuses connections while a writer
# puts N buffered snapshots (they go through the primary, the secondary and
# the buffer file); then it listens again, and every value must arrive once,
# in order.
#   zeroloss_outage.sh <vqrelay> <bufwrite> <source root> [N]
set -euo pipefail
relay=$1; writer=$2; src=$3; n=${4:-20000}
root=$(mktemp -d)
export VQ_SYSROOT=$root
server_pid=; relay_pid=
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
python3 "$src/tests/server/vqtestserver.py" --port 0 --parent $$ >"$root/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT' "$root/server.out" 2>/dev/null && break; sleep 0.1; done
read -r _ port _ control <"$root/server.out"
ctl() { python3 - "$control" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall((sys.argv[2] + "\n").encode())
f = s.makefile()
line = f.readline().rstrip("\n")
print(line)
if sys.argv[2] == "received":
    while line != ".":
        line = f.readline().rstrip("\n")
        print(line)
PY
}
ctl 'set {"serverversion": null}' >/dev/null
mkdir -p "$root/windows" "$root/drive_c/VQPC/dat"
printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' >"$root/windows/VQPC.INI"
printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,%s\r\n[NETWORK]\r\nTIMEOUT=3\r\n' "$port" \
  >"$root/drive_c/VQPC/dat/vqlogin.ini"
printf '[APIBUFFER]\r\nBUFFERING=1\r\nSENDRATE=1\r\nPAUSERATE=1\r\nRETRYRATE=1\r\nMAXTRANSFEROBJS=2000\r\n' \
  >"$root/drive_c/VQPC/dat/vqclient.ini"
"$relay" & relay_pid=$!
sleep 1
ctl refuse >/dev/null
ctl closeall >/dev/null
"$writer" 2 "$n" 1
ctl 'refuse off' >/dev/null
for _ in $(seq 600); do
  v=$(ctl 'point 2' | python3 -c 'import json,sys; print(json.load(sys.stdin)["snapshot"]["value"])')
  [ "$v" = "$n.0" ] && break
  sleep 0.2
done
ctl received | python3 "$src/tests/services/countputs.py" 2 "$n"
