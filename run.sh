#!/usr/bin/env bash
# Builds everything, then shows the main road: buffered writes made through
# vqapi32 reach the server through vqrelay. It starts the loopback test
# server and vqrelay against it in a machine root of its own, runs the
# example writer, shows the writes arriving at the server, and stops what
# it started by PID. Then it runs the benchmarks with their ratios.
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$(nproc)"

root=$(mktemp -d)
export VQ_SYSROOT=$root
server_pid=
relay_pid=
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

python3 tests/server/vqtestserver.py --port 0 --parent $$ >"$root/server.out" &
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
# A server of major version 2: snapshots are delivered with the classic put.
ctl 'set {"serverversion": null}' >/dev/null

mkdir -p "$root/windows" "$root/drive_c/VQPC/dat"
printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' >"$root/windows/VQPC.INI"
printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,%s\r\n[NETWORK]\r\nTIMEOUT=5\r\n' "$port" \
  >"$root/drive_c/VQPC/dat/vqlogin.ini"
printf '[APIBUFFER]\r\nBUFFERING=1\r\nSENDRATE=10\r\nPAUSERATE=1\r\nRETRYRATE=1\r\n' >"$root/drive_c/VQPC/dat/vqclient.ini"

"$BUILD/services/vqrelay" &
relay_pid=$!
for _ in $(seq 50); do ls /dev/shm 2>/dev/null | grep -q VQAPINODEBUFFER1MEM && break; sleep 0.1; done
sleep 1
"$BUILD/examples/bufwrite" 2 500 1
for _ in $(seq 100); do
  [ "$(ctl 'point 2' | python3 -c 'import json,sys; print(json.load(sys.stdin)["snapshot"]["value"])')" = "500.0" ] && break
  sleep 0.1
done
echo "put-snapshot requests (code 5) at the server, by connection (count, connection):"
ctl received | awk '$2 == 5 {print $1}' | sort | uniq -c
echo "snapshot of point 2 at the server: $(ctl 'point 2')"
kill "$relay_pid"; wait "$relay_pid" || true; relay_pid=
echo "vqrelay stopped; its log:"
grep -a APIBUFFER "$root/drive_c/VQPC/dat/vqpc.log" | tail -8 || true

bench/run "$BUILD"
