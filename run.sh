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

. tests/services/relaylib.sh
relay_begin "$PWD"
relay_server
# A server of major version 2: snapshots are delivered with the classic put.
ctl 'set {"serverversion": null}' >/dev/null
relay_inis 5 SENDRATE=10 PAUSERATE=1 RETRYRATE=1

relay_start "$BUILD/services/vqrelay"
sleep 1
"$BUILD/examples/bufwrite" 2 500 1
relay_wait_until 20 relay_arrived 500 2 || true
echo "put-snapshot requests (code 5) at the server, by connection (count, connection):"
ctl received | awk '$2 == 5 {print $1}' | sort | uniq -c
echo "snapshot of point 2 at the server: $(ctl 'point 2')"
relay_stop || true
echo "vqrelay stopped; its log:"
grep -a APIBUFFER "$RL_DAT/vqpc.log" | tail -8 || true

bench/run "$BUILD"
