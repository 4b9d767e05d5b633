#!/usr/bin/env bash
# The terminal front end end to end: examples/connections in a private tmux
# server against the loopback test server. Logs in through the Connections
# and Login dialogs, searches tags, opens a point's attributes, and checks
# that the screen shows what the script-driven tests see in transcripts.
# Usage: terminal_check.sh <connections program> <source dir>
set -euo pipefail
program=$1
src=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }

root=$(mktemp -d)
sock="vqdialogs$$"
server_pid=""
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# The test server, ending with this script.
python3 "$src/tests/server/vqtestserver.py" --fixture "$src/tests/login/dialog_fixture.json" \
  --port 0 --parent $$ > "$root/server.txt" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(awk '$1 == "PORT" { print $2 }' "$root/server.txt")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "test server did not start"; cat "$root/server.txt"; exit 1; }

mkdir -p "$root/windows" "$root/drive_c/VQPC/dat"
printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' > "$root/windows/VQPC.INI"
printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,%s\r\n[NETWORK]\r\nTIMEOUT=5\r\n' \
  "$port" > "$root/drive_c/VQPC/dat/vqlogin.ini"

tmux -L "$sock" -f /dev/null new-session -d -x 100 -y 42 \
  "env VQ_SYSROOT='$root' VQ_DIALOGS=terminal TERM=xterm '$program' 2> '$root/err.txt'; echo program ended \$?; touch '$root/done'; sleep 60"

screen() { tmux -L "$sock" capture-pane -p; }
# Waits until the screen shows the text (at most 30 s).
waitfor() {
  for _ in $(seq 1 300); do
    if screen | grep -qF -- "$1"; then return 0; fi
    [ -f "$root/done" ] && break
    sleep 0.1
  done
  cat "$root/err.txt" 2>/dev/null || true
  echo "the screen never showed: $1"; screen; exit 1
}
# Waits until the screen no longer shows the text (at most 30 s).
waitgone() {
  for _ in $(seq 1 300); do
    if ! screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "the screen still shows: $1"; screen; exit 1
}
keys() { tmux -L "$sock" send-keys "$@"; }

# Connections: the default server, disconnected; Enter clicks Connect.
waitfor "Connections"
waitfor ">*127.0.0.1            DISCONNECTED        VQ"
waitfor "[ Connect ]"
keys Enter
# The Login dialog: the password never shows.
waitfor "VQ Server Login"
keys -l operator
keys Tab
keys -l wrongpass
keys Enter
waitfor "Login to VQ server 127.0.0.1 failed!"
keys Enter
waitgone "Login to VQ server 127.0.0.1 failed!"
waitfor "VQ Server Login"
# Back in the password field (the user name stays): retype it.
for _ in $(seq 1 9); do keys BSpace; done
keys -l opsecret
waitfor "[********"
screen | grep -qF opsecret && { echo "the password shows on the screen"; exit 1; }
keys Enter
waitfor "127.0.0.1            READ"
waitfor "[ Disconnect ]"
# Esc closes Connections; Tag Search opens with the server connected.
keys Escape
waitfor "VQ Tag Search"
waitfor "127.0.0.1"
keys Enter
waitfor "TANK1"
waitfor "NEGINT"
# Alt-P: Pt. Attr. for the first row, selected after the search.
keys M-p
waitfor "Point Attributes"
waitfor "Tank one level"
waitfor "100.00"
keys Escape
waitgone "Point Attributes"
waitfor "VQ Tag Search"
# Esc cancels the Tag Search dialog and the program ends.
keys Escape
for _ in $(seq 1 300); do [ -f "$root/done" ] && break; sleep 0.1; done
[ -f "$root/done" ] || { echo "the program did not end"; screen; exit 1; }
echo "terminal front end: login, search and point attributes shown as expected"
