#!/usr/bin/env bash
# The terminal front end end to end: examples/connections in a private tmux
# server of the given size against the loopback test server with a dozen
# points on two known servers. Goes through the Connections, Login,
# Connection Information, Tag Search and Point Attributes dialogs from the
# keyboard and checks what a person sees: whole labels and values, each
# label on its field's line, mnemonic letters underlined, two list rows
# selected with Shift+Down and the toggles, a long row's descriptor reached
# by scrolling the list sideways, the status line with the focused
# control's keys and "Working..." while a search runs, and the tags chosen.
# Usage: terminal_check.sh <connections program> <source dir> <columns> <rows>
set -euo pipefail
program=$1
src=$2
cols=$3
rows=$4
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }

root=$(mktemp -d)
sock="vqdialogs$$x$cols"
server_pid=""
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# The test server, ending with this script.
python3 "$src/tests/server/vqtestserver.py" --fixture "$src/tests/login/terminal_fixture.json" \
  --port 0 --parent $$ > "$root/server.txt" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(awk '$1 == "PORT" { print $2 }' "$root/server.txt")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "test server did not start"; cat "$root/server.txt"; exit 1; }
control=$(awk '$1 == "PORT" { print $4 }' "$root/server.txt")
# One command to the test server's control port.
servercmd() {
  python3 -c 'import socket,sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().strip())' "$control" "$1"
}

mkdir -p "$root/windows" "$root/drive_c/VQPC/dat"
printf '[VQPC]\r\nVQHOME=C:\\VQPC\r\n' > "$root/windows/VQPC.INI"
printf '[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1,%s\r\nVQ2=localhost,2,%s\r\n[NETWORK]\r\nTIMEOUT=5\r\n' \
  "$port" "$port" > "$root/drive_c/VQPC/dat/vqlogin.ini"

tmux -L "$sock" -f /dev/null new-session -d -x "$cols" -y "$rows" \
  "env VQ_SYSROOT='$root' VQ_DIALOGS=terminal TERM=xterm '$program' 2> '$root/err.txt'; echo program ended \$?; touch '$root/done'; sleep 60"

screen() { tmux -L "$sock" capture-pane -p; }
fail() {
  cat "$root/err.txt" 2>/dev/null || true
  echo "at ${cols}x${rows}: $1"
  screen
  exit 1
}
# Waits until the screen shows a line matching the extended regular
# expression (at most 30 s).
waitre() {
  for _ in $(seq 1 300); do
    if screen | grep -qE -- "$1"; then return 0; fi
    [ -f "$root/done" ] && break
    sleep 0.1
  done
  fail "the screen never showed: $1"
}
# Waits until the screen shows the text.
waitfor() { waitre "$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|/]/\\&/g')"; }
# Waits until the screen no longer shows the text (at most 30 s).
waitgone() {
  for _ in $(seq 1 300); do
    if ! screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "the screen still shows: $1"
}
# Waits until exactly n lines match the regular expression.
waitcount() {
  for _ in $(seq 1 300); do
    if [ "$(screen | grep -cE -- "$2")" -eq "$1" ]; then return 0; fi
    sleep 0.1
  done
  fail "not $1 lines showing: $2"
}
# The status line is the last row.
waitstatus() {
  for _ in $(seq 1 300); do
    if screen | tail -n 1 | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "the status line never showed: $1"
}
# Waits until the screen shows the text with the letter in braces
# underlined (the mnemonic) and the rest not.
waitmnemonic() {
  for _ in $(seq 1 300); do
    if tmux -L "$sock" capture-pane -p -e | sed -E $'s/\e\\[4m(.)\e\\[0m/{\\1}/g; s/\e\\[[0-9;]*m//g' |
      grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "not shown with its mnemonic underlined: $1"
}
keys() { tmux -L "$sock" send-keys "$@"; }
wide=0
[ "$cols" -ge 100 ] && wide=1

# ---- Connections: both servers, the default one selected.
waitfor "Connections"
waitre '>\*127\.0\.0\.1 +DISCONNECTED +VQ'
waitre '\| +localhost +DISCONNECTED +VQ'
# Headings and the default-server line whole, inside their group boxes.
waitre '\| +Server Name +Status +Type +\|'
waitre '\| +127\.0\.0\.1 +DISCONNECTED +VQ +\|'
waitre '\+- Default Server -+'
waitmnemonic "Ser{v}ers"
waitstatus "Shift+Up/Down"
waitstatus "Home/End: scroll"
[ $wide = 1 ] && waitstatus "Shift+Up/Down: extend  Space: toggle  Ctrl+A: all"
if [ $wide = 1 ]; then
  waitfor "< Information... >"
  waitfor "< Set as Default >"
  waitmnemonic "< {A}dd... >"
  waitmnemonic "< {I}nformation... >"
fi
# Shift+Down: both rows selected; only Connect and Remove stay enabled.
keys S-Down
waitcount 2 '\*(127\.0\.0\.1|localhost) +DISCONNECTED'
[ $wide = 1 ] && waitfor "( Edit... )"
# Down: the caret's row alone; Up back to the default server.
keys Down
waitcount 1 '\*(127\.0\.0\.1|localhost) +DISCONNECTED'
waitre '>\*localhost'
keys Up
waitre '>\*127\.0\.0\.1'
keys Enter

# ---- Login: each label on its field's line; the password never shows.
waitfor "VQ Server Login"
waitre 'User Name: +\[_+\]'
waitre 'Password: +\[_+\]'
waitmnemonic "{U}ser Name:"
waitmnemonic "{P}assword:"
waitstatus "Backspace: erase"
keys -l operator
keys Tab
keys -l wrongpass
keys Enter
waitfor "Login to VQ server 127.0.0.1 failed!"
keys Enter
waitgone "Login to VQ server 127.0.0.1 failed!"
waitfor "VQ Server Login"
for _ in $(seq 1 9); do keys BSpace; done
keys -l opsecret
waitfor "[********"
screen | grep -qF opsecret && fail "the password shows on the screen"
keys Enter
waitre '127\.0\.0\.1 +READ'

# ---- Connection Information: every label and value whole.
keys M-i
waitfor "Connection Information"
waitre 'Server Address: +127\.0\.0\.1'
waitfor "Default User Name:"

waitre 'Connection Status: +READ/WRITE as operator'
waitre "Server Port Number: +$port"
waitre 'VQ DLL Name: +libvqapi32\.so[.0-9]*[0-9]( |\|)'
keys Escape
waitgone "Connection Information"

# ---- Tag Search: each label on its field's line.
keys Escape
waitfor "VQ Tag Search"
waitre 'Tag Mask: +\[\*_*\]'
waitre 'Pt Source: +\[\*_*\]'
waitre 'Descriptor: +\[_+\]'
waitre 'Value: +\[\*_*\]'
waitmnemonic "{T}ag Mask:"
waitmnemonic "Search {C}riteria"
# "Working..." while the search runs (the server answers slowly).
# The search counts the matches, then fetches them: both slowly.
[ "$(servercmd 'fault {"kind":"delay","codes":[18],"seconds":0.25,"count":26}')" = ok ]
keys Enter
waitstatus "Working..."
waitstatus "F1: help"
if [ $wide = 1 ]; then
  waitre 'TEMP1'
  waitre 'List Count: +12 +Percent: +100'
fi
# Alt+E: the results list; the long tag's row goes on beyond the edge.
keys M-e
waitre 'TEMP1'
waitstatus "Shift+Up/Down"
waitstatus "Left/Right/Home/End: scroll"
keys Down Down Down Down Down
waitre '>\*\\\\127\.0\.0\.1\\FEED_PUMP.*>\|'
screen | grep -qF "Feed pump pressure" && fail "the descriptor shows before scrolling"
keys -N 80 Right
waitre '<.*Feed pump pressure'
keys Home
waitgone "Feed pump pressure"
keys End
waitgone "FEED_PUMP"
keys Home
waitre 'FEED_PUMP'
# Ctrl+A selects every row; Shift+Down two from the caret; Ctrl+Space and
# Space toggle the caret's row.
keys C-a
waitcount 12 '\*\\\\127\.0\.0\.1\\'
keys Down
waitcount 1 '\*\\\\127\.0\.0\.1\\'
waitre '>\*\\\\127\.0\.0\.1\\FLOW1'
keys S-Down
waitcount 2 '\*\\\\127\.0\.0\.1\\'
waitre '>\*\\\\127\.0\.0\.1\\FLOW2'
keys C-Space
waitcount 1 '\*\\\\127\.0\.0\.1\\'
waitre '> \\\\127\.0\.0\.1\\FLOW2'
keys Space
waitcount 2 '\*\\\\127\.0\.0\.1\\'
waitre '>\*\\\\127\.0\.0\.1\\FLOW2'

# ---- Point Attributes of the two rows: labels whole and inside the box.
keys M-p
waitfor "Point Attributes"
waitre 'Tag Name: +\[\\\\127\.0\.0\.1\\FLOW1'
waitre 'Descriptor: +Inlet flow'
waitfor "Time Stamp:"
# Tab to Close: at the foot of the dialog, scrolled into view.
keys Tab
waitstatus "Space: press"
waitre '\| *Created by: .*\|'
waitre '\| *Modified by: .*\|'
keys Escape
waitgone "Point Attributes"
waitfor "VQ Tag Search"

# ---- OK (Tab to it from the list): the program prints the two tags.
keys M-e
waitstatus "Shift+Up/Down"
waitcount 2 '\*\\\\127\.0\.0\.1\\'
keys Tab Tab
waitstatus "Space: press"
keys Enter
for _ in $(seq 1 300); do [ -f "$root/done" ] && break; sleep 0.1; done
[ -f "$root/done" ] || fail "the program did not end"
waitfor "selected 127.0.0.1 FLOW1 7"
waitfor "selected 127.0.0.1 FLOW2 8"
waitfor "program ended 0"
echo "terminal front end at ${cols}x${rows}: every dialog read and used from the keyboard"
