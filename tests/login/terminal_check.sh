#!/usr/bin/env bash
# The terminal front end end to end: examples/connections in a private tmux
# server of the given size against the loopback test server with a dozen
# points on two known servers. Goes through the Connections, Login,
# Connection Information, Tag Search and Point Attributes dialogs from the
# keyboard and checks what a person sees: whole labels and values, each
# label on its field's line, mnemonic letters underlined, two list rows
# selected with Shift+Down and the toggles, every field of a result row
# (tag, descriptor, point number) seen within a few presses of Right, the
# blanks a server pads a tag with shown as one gap, every text of each of
# the six dialogs whole on some screen while tabbing once round its
# controls (the tall and wide dialogs scroll with the focus), the status
# line with the focused control's keys and "Working..." while a search
# runs, and the tags chosen.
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
# The status line shows keys again, no longer the text given.
waitstatusgone() {
  for _ in $(seq 1 300); do
    if screen | tail -n 1 | grep -q ': ' && ! screen | tail -n 1 | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  fail "the status line kept showing: $1"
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
# The screen with {R} where reverse video (the focus) starts.
marked() { tmux -L "$sock" capture-pane -p -e | sed -E $'s/\e\\[7m/{R}/g; s/\e\\[[0-9;]*m//g'; }
# The marked screen, once two looks a moment apart agree.
settled() {
  local a b
  a=$(marked)
  for _ in $(seq 1 50); do
    sleep 0.1
    b=$(marked)
    [ "$a" = "$b" ] && break
    a=$b
  done
  printf '%s\n' "$b"
}
# Tabs once round the top dialog's controls, until the focus is back where
# it started, and checks that each extended regular expression given
# matched a line of some screen on the way: every text of the dialog is
# shown whole at some point, whatever the terminal's size.
tabround() {
  local seen="$root/seen.txt" first prev now
  first=$(settled)
  screen > "$seen"
  prev=$first
  for _ in $(seq 1 40); do
    keys Tab
    now=$prev
    for _ in $(seq 1 100); do
      now=$(settled)
      [ "$now" != "$prev" ] && break
    done
    [ "$now" != "$prev" ] || fail "Tab changed nothing on the screen"
    screen >> "$seen"
    prev=$now
    [ "$now" = "$first" ] && break
  done
  [ "$now" = "$first" ] || fail "tabbing never came back to the first control"
  for p in "$@"; do
    grep -qE -- "$p" "$seen" || { cat "$seen"; fail "never shown whole while tabbing: $p"; }
  done
}
# Presses a key and waits until the screen has changed (at most 3 s: a key
# may change nothing) and settled.
presskey() {
  local prev
  prev=$(settled)
  keys "$1"
  for _ in $(seq 1 30); do
    [ "$(marked)" != "$prev" ] && break
    sleep 0.1
  done
  settled > /dev/null
}
# The long row's end in the list: its descriptor and point number whole.
feedend='>\*<.*Feed pump pressure +6 *\|'
# The bottom edge of a dialog's frame: a line of dashes between corners
# with nothing but blanks around it.
bottomedge='^ *\+-{20,}\+ *$'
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
# Tabbing round shows every text, the buttons right of the list and the
# dialog's right edge with them on a narrow terminal.
tabround '\+- Connections -' 'Default Server' 'Servers' 'Server Name' ' Status ' ' Type ' \
  '127\.0\.0\.1 +DISCONNECTED +VQ' '< Add\.\.\. >' '< Edit\.\.\. >' '\( Remove \)' '< Set as Default >' \
  '< Close >' '\[ Connect \]' '\( Disconnect \)' '< Information\.\.\. > *\| *$' '< Help >'

# ---- Define Connection (Add...), cancelled.
keys M-a
waitfor "Define Connection"
tabround '\+- Define Connection -' 'Node: +\[_+\]' 'User Name: +\[_+\]' 'Port : +\[5450_*\]' '\[ OK \]' \
  '< Cancel >' '< Help >'
keys Escape
waitgone "Define Connection"
waitre '>\*127\.0\.0\.1 +DISCONNECTED +VQ'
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
tabround '\+- VQ Server Login -' 'Orlune' 'User Name: +\[_+\]' 'Password: +\[_+\]' 'Node: +127\.0\.0\.1' \
  '\[ OK \]' '< Cancel >' '< Help >'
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
tabround '\+- Connection Information -' 'VQ DLL Name: +libvqapi32\.so' 'VQ DLL Version:' 'Local Node:' \
  'Local Address:' 'Server Node: +127\.0\.0\.1' 'Server Address: +127\.0\.0\.1' 'Default User Name:' \
  'Connection Status: +READ/WRITE as operator' 'Connection Type: +VQ' "Server Port Number: +$port" \
  '\[ Close \]' '< Help >'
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
# Where the focus goes back to after the search decides which keys show.
waitstatusgone "Working..."
if [ $wide = 1 ]; then
  waitre 'TEMP1'
  waitre 'List Count: +12 +Percent: +100'
fi
# Below the lowest control: the counts, and the dialog's bottom edge.
tabround '\+- VQ Tag Search -' 'VQ Server: +\[127\.0\.0\.1 ' 'Tag Mask: +\[\*_*\]' 'Descriptor: +\[_+\]' \
  'Pt Source: +\[\*_*\]' 'Value: +\[\*_*\]' 'Search Criteria' 'Search Results' 'List Count: +12 +Percent: +100' \
  '< Connections >' '\[ Search \]' '\( Abort \)' '< Reset >' '< Select All >' '< Pt\. Attr\. >' '< OK >' \
  '< Cancel >' '< Help >' '\\\\127\.0\.0\.1\\TANK1 +Tank level +1 ' "$bottomedge"
# Alt+E: the results list; the long tag's row goes on beyond the edge.
keys M-e
waitre 'TEMP1'
waitstatus "Shift+Up/Down"
waitstatus "Left/Right/Home/End: scroll"
keys Down Down Down Down Down
waitre '>\*\\\\127\.0\.0\.1\\FEED_PUMP.*>\|'
screen | grep -qF "Feed pump pressure" && fail "the descriptor shows before scrolling"
# Right goes a field at a time (a field wider than the list a list's width
# at a time): the descriptor and point number within three presses.
presses=0
until screen | grep -qE -- "$feedend"; do
  [ $presses -lt 3 ] || fail "descriptor and point number not seen within 3 presses of Right"
  presskey Right
  presses=$((presses + 1))
done
# End stops where the longest row ends: past it only blanks would show.
keys Home
waitgone "Feed pump pressure"
presskey End
waitre "$feedend"
before=$(screen)
keys Right
sleep 1
[ "$(screen)" = "$before" ] || fail "Right scrolled on past the end of the longest row"
# A tag that the server padded with blanks: one gap before the descriptor,
# whose point number is a press of Right away.
keys Home
keys Down Down Down Down Down Down
waitre '>\*\\\\127\.0\.0\.1\\TEMP1 {1,12}Reactor temperature'
presskey Right
waitre '>\*<.*Reactor temperature +12 *\|'
keys Home Up Up Up Up Up Up
waitre '>\*\\\\127\.0\.0\.1\\FEED_PUMP'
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
tabround '\+- Point Attributes -' 'Tag Id' 'Tag Info' 'Server Node: +127\.0\.0\.1' \
  'Tag Name: +\[\\\\127\.0\.0\.1\\FLOW1' '(Long|Short) Tag Name:' 'Descriptor: +Inlet flow' 'Extended Desc:' \
  'Pt Type: +R ' 'Res\. Code: +[0-9]' 'Pt Source: +R ' 'Zero: +[-0-9.]+' 'Span: +[-0-9.]+' 'Typical: +[-0-9.]+' \
  'Snapshot: +1\.00' 'Time Stamp: +[0-9]' 'Eng\. Units:' 'Location' '[| ]1: +[0-9]' '[| ]2: +[0-9]' '[| ]3: +[0-9]' '[| ]4: +[0-9]' '[| ]5: +[0-9]' 'Compression' \
  'Exception' 'Deviation:' 'Minimum:' 'Maximum:' 'Archiving: +(ON|OFF)' 'Compressing: +(ON|OFF)' 'Scan: +(ON|OFF)' \
  'Filter Code: +[0-9]' 'Square Root: +[0-9]' 'Conversion: +[0-9]' 'Created by: .* on ' 'Modified by: .* on ' \
  '\[ Close \]' '< Help >' "$bottomedge"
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
