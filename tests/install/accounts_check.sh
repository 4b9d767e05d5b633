#!/usr/bin/env bash
# The accounts of one machine root, set up as the README's systemd section
# says (the root's group owns it, its directories group-writable and
# set-group-ID), with vqrelay run as its installed unit runs it: its
# ExecStart, Environment=, User= and UMask=, and Group= a group of the
# test's own, as a drop-in would name it. Applications run under other
# accounts, with a login's umask of 0022:
#   - an account of the group: its buffered puts are delivered and its log
#     lines reach vqpc.log;
#   - after a rotation another account of the group makes the new vqpc.log:
#     it is the group's and group-writable, and the first one's log lines
#     reach it too;
#   - an account outside the group: its puts are still delivered, and it is
#     told once on standard error that its log lines cannot be written;
#   - another account of the group runs vqrelay from its login instead, on
#     the files root's vqrelay made: it delivers, and logs no failure;
#   - the registry store, made by an account of the group under a umask of
#     0077 or 0022: another account of the group adds its server to it
#     (vqlg_addnewserver), both servers read back, the store's directories
#     and files are the group's, and no registry failure reaches vqpc.log.
# The accounts are nobody and an unused uid, both of nobody's group, and the
# machine root's group an unused gid: nothing is added to the system's
# account files.
#   accounts_check.sh <build dir> <source root> <bufwrite> <regserver>
# Needs root and setpriv; exit 77 (a skip) without them.
set -euo pipefail
build=$1; src=$2; bufwrite=$3; regserver=$4
skip() { echo "accounts check skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "it runs programs under other accounts, which only root can"
command -v setpriv >/dev/null || skip "setpriv (util-linux) is not installed"
nobody=$(id -u nobody 2>/dev/null) || skip "there is no account nobody"
nogroup=$(id -g nobody)
. "$src/tests/services/relaylib.sh"
. "$src/tests/install/tempinstall.sh"
relay_begin "$src"
fail() {
  echo "accounts check: $*" >&2
  if [ -f "$RL_DAT/vqpc.log" ]; then
    echo "--- vqpc.log" >&2
    tr -d '\r' <"$RL_DAT/vqpc.log" | tail -n 30 >&2
  fi
  exit 1
}

# The first id from 61000 on that the system's account database does not
# know (passwd or group).
unusedid() {
  local id
  for id in $(seq 61000 61999); do
    getent "$1" "$id" >/dev/null || { echo "$id"; return 0; }
  done
  return 1
}
group=$(unusedid group) || skip "no unused group id"
mate=$(unusedid passwd) || skip "no unused user id"

# The machine root, open to other accounts as /var/lib/vq is.
chmod 0755 "$RL_ROOT"
relay_server
relay_serverkind
relay_inis 5 SENDRATE=10 PAUSERATE=1 RETRYRATE=1
prefix=$RL_ROOT/opt
temp_install "$build" "$prefix" "$RL_ROOT" || fail "cmake --install failed"
unit=$VQ_UNITS/vqrelay.service
setting() { python3 "$src/tests/install/unitfile.py" "$unit" "$1"; }
configured=$(sed -n 's/^VQ_GROUP:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(setting Group)" = "$configured" ] || fail "vqrelay.service runs with Group=$(setting Group), not VQ_GROUP ($configured)"
unitumask=$(setting UMask)
[ -n "$unitumask" ] || fail "vqrelay.service sets no UMask="
unituser=$(setting User)
mapfile -d '' argv < <(python3 "$src/tests/install/unitfile.py" "$unit" execstart)
mapfile -d '' envs < <(python3 "$src/tests/install/unitfile.py" "$unit" environment)

# The README's set-up of the group's machine root.
chgrp -R "$group" "$RL_ROOT"
chmod -R g+rwX "$RL_ROOT"
find "$RL_ROOT" -type d -exec chmod g+s {} +

# The applications, each under its own name (the program name of its log
# lines), where every account can run them.
mkdir "$RL_ROOT/app"
for name in member groupmate outsider; do cp "$bufwrite" "$RL_ROOT/app/$name"; done
cp "$regserver" "$RL_ROOT/app/regserver"
# A program under an account: as <uid> <gid> <supplementary gids or -> ...
# with the umask of a login (0022, or $mask) and no environment but the
# machine root's. It becomes the program: run it in a subshell (or in the
# background, where $! is then the program's PID).
sanitizers=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do [ -z "${!v:-}" ] || sanitizers+=("$v=${!v}"); done
as() {
  local uid=$1 gid=$2 groups=(--groups="$3")
  shift 3
  [ "${groups[0]}" = "--groups=-" ] && groups=(--clear-groups)
  umask "${mask:-0022}"
  exec env -i PATH=/usr/bin:/bin VQ_SYSROOT="$RL_ROOT" LD_LIBRARY_PATH="$prefix/lib" \
    "${sanitizers[@]}" setpriv --reuid="$uid" --regid="$gid" "${groups[@]}" "$@"
}
(as "$nobody" "$nogroup" - test -r "$RL_ROOT/windows/VQPC.INI") ||
  skip "another account cannot reach the machine root under $(dirname "$RL_ROOT")"

# vqrelay as its unit runs it.
(umask "$unitumask" && exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin "${envs[@]}" \
  VQ_SYSROOT="$RL_ROOT" "${sanitizers[@]}" setpriv --reuid="${unituser:-0}" --regid="$group" --clear-groups \
  "${argv[@]}") </dev/null >>"$RL_ROOT/relay.out" 2>&1 &
RL_RELAY_PID=$!
relay_wait_live "$RL_RELAY_PID" || { cat "$RL_ROOT/relay.out"; fail "vqrelay did not start"; }
connected() { test "$(ctl connections)" -ge 1; }
relay_wait_until 10 connected || fail "vqrelay did not connect"
# owner group bits
fileis() {
  local got
  got=$(stat -c '%u %g %a' "$1")
  [ "$got" = "$2" ] || fail "$(basename "$1") is '$got' (owner, group, bits), not '$2'"
}
fileis "$RL_DAT/APIBUF.DAT" "${unituser:-0} $group 664"
fileis "$RL_DAT/vqpc.log" "${unituser:-0} $group 664"

# Runs the application <name> under an account (as's arguments), writing
# the values <first> to <first> + 4 to <point>; its standard error is kept
# in <name>.err.
put() {
  local name=$1 point=$2 first=$3 out
  shift 3
  out=$(as "$@" "$RL_ROOT/app/$name" "$point" 5 "$first" 2>"$RL_ROOT/$name.err") ||
    fail "$name: $out $(cat "$RL_ROOT/$name.err")"
  [ "$out" = "bufwrite: 5 of 5 writes to point $point stored" ] || fail "$name printed: $out"
}
logged() { tr -d '\r' <"$RL_DAT/vqpc.log" | grep -c "^$1>VQ-API> " || true; }
quiet() { [ ! -s "$RL_ROOT/$1.err" ] || fail "$1 said on standard error: $(cat "$RL_ROOT/$1.err")"; }

put member 1 1 "$nobody" "$nogroup" "$group"
quiet member
[ "$(logged member)" -ge 1 ] || fail "the member's log lines did not reach vqpc.log"
relay_wait_until 20 relay_arrived 5 1 || fail "the member's buffered puts were not delivered"

# A rotation (vqlogsrv renames the log); the next process to log makes the
# new vqpc.log.
mv "$RL_DAT/vqpc.log" "$RL_DAT/vqpc0000.log"
put groupmate 2 1 "$mate" "$nogroup" "$group"
quiet groupmate
fileis "$RL_DAT/vqpc.log" "$mate $group 664"
put member 3 1 "$nobody" "$nogroup" "$group"
quiet member
[ "$(logged member)" -ge 1 ] || fail "the member's log lines did not reach the vqpc.log another account made"
[ "$(logged groupmate)" -ge 1 ] || fail "the groupmate's log lines did not reach vqpc.log"

# Outside the group: buffered all the same, and told why its lines are lost.
put outsider 4 1 "$nobody" "$nogroup" -
told="outsider: cannot write the message log $RL_DAT/vqpc.log (Permission denied): its log lines are lost until it can"
[ "$(cat "$RL_ROOT/outsider.err")" = "$told" ] ||
  fail "the outsider was not told once why its log lines are lost; it said: $(cat "$RL_ROOT/outsider.err")"
[ "$(logged outsider)" -eq 0 ] || fail "the outsider's log lines reached vqpc.log"
relay_wait_until 20 relay_arrived 5 1-4 || fail "not every account's buffered puts were delivered"

relay_stop || fail "vqrelay's stop ended with $?"

# Another account of the group runs vqrelay from its login instead: it
# takes over the buffer file root's vqrelay made, and delivers.
as "$mate" "$nogroup" "$group" "$prefix/bin/vqrelay" </dev/null >>"$RL_ROOT/relay.out" 2>&1 &
RL_RELAY_PID=$!
relay_wait_live "$RL_RELAY_PID" || { cat "$RL_ROOT/relay.out"; fail "vqrelay under another account of the group did not start"; }
relay_wait_until 10 connected || fail "vqrelay under another account of the group did not connect"
put member 1 6 "$nobody" "$nogroup" "$group"
relay_wait_until 20 relay_arrived 10 1 || fail "vqrelay under another account of the group did not deliver"
relay_stop || fail "the stop of vqrelay under another account of the group ended with $?"
if tr -d '\r' <"$RL_DAT/vqpc.log" | grep -a "^vqrelay>VQ-API> APIBUFFER: Unable\|^vqrelay>VQ-API> APIBUFFER: Problem"; then
  fail "vqrelay under another account of the group could not use the machine root's files"
fi

# The registry store, made by the groupmate whatever its umask: the member
# adds its server there too, and the groupmate reads both back.
regserverof() {
  local out
  out=$(as "$@" 2>&1) || fail "regserver ${*:4}: $out"
  echo "$out"
}
for firstmask in 0077 0022; do
  rm -rf "$RL_ROOT/registry"
  first=first$firstmask
  second=second$firstmask
  out=$(mask=$firstmask regserverof "$mate" "$nogroup" "$group" "$RL_ROOT/app/regserver" add "$first" "$RL_PORT")
  [[ "$out" =~ ^"added $first: node "[1-9][0-9]*$ ]] || fail "the groupmate's vqlg_addnewserver printed: $out"
  out=$(regserverof "$nobody" "$nogroup" "$group" "$RL_ROOT/app/regserver" add "$second" "$RL_PORT")
  [[ "$out" =~ ^"added $second: node "[1-9][0-9]*$ ]] || fail "the member's vqlg_addnewserver printed: $out"
  listed=$(mask=$firstmask regserverof "$mate" "$nogroup" "$group" "$RL_ROOT/app/regserver" list)
  for server in "$first" "$second"; do
    grep -qx "$server $RL_PORT" <<<"$listed" ||
      fail "$server is not in the registry store made under umask $firstmask; it holds: $listed"
  done
  notshared=$(find "$RL_ROOT/registry" \( -type d ! -perm 2775 -o -type f ! -perm 664 -o ! -group "$group" \) \
    -printf '%M %g %P\n')
  [ -z "$notshared" ] || fail "the registry store made under umask $firstmask is not the group's: $notshared"
done
if tr -d '\r' <"$RL_DAT/vqpc.log" | grep -a "VE-VEV registry"; then
  fail "an account of the group could not use the registry store"
fi
echo "accounts: vqrelay as its unit runs it delivers the buffered puts of accounts in and outside the machine root's group;" \
  "the group's accounts share vqpc.log whoever made it, an account outside is told once that its log lines are lost," \
  "another account of the group can run vqrelay, and the group's accounts share the registry store whoever made it"
