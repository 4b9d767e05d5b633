#!/usr/bin/env bash
# The lines vqrelay logs when the server refuses a buffered write, with real
# processes against the test server, and the forms the documentation gives
# for them. Writers make an archive write (vqar_putvalue) to point 998 and
# a snapshot write (vqsn_putsnapshot) to point 999, which the server does
# not know (each point's refusal is logged once, so each write has its own
# point), then another puts three snapshots to a known point:
#  - the known point's values arrive, each once, in order, with its time;
#  - the archive write logs the putvalue form, the snapshot write the
#    putsnapshots form to a server of major version 2 and the putevents
#    form to one of major version 3;
#  - every such line matches the one form vqrelay(1)'s DIAGNOSTICS gives
#    for that write, and the README names each form.
#   relay_deliverylines.sh <vqrelay> <timewrite> <source root> <major: 2 or 3>
set -euo pipefail
relay=$1; writer=$2; src=$3; major=$4
. "$src/tests/services/relaylib.sh"
relay_begin "$src"
log=$RL_DAT/vqpc.log
fail() { echo "$1"; grep -a "" "$log" | tail -n 30; exit 1; }
relay_server
[ "$major" = 3 ] && RL_MAJOR3=1
relay_serverkind
relay_inis 3 SENDRATE=1 PAUSERATE=1
relay_start "$relay"
# The unknown points' writes are not recorded: they never arrive.
VQ_TEST_TIMES= "$writer" 998 1 a || fail "the write to point 998 was not stored"
VQ_TEST_TIMES= "$writer" 999 1 e || fail "the write to point 999 was not stored"
"$writer" 2 1 eee || fail "the writes to point 2 were not stored"
relay_wait_until 60 relay_arrived 3 2 || fail "the known point's values did not arrive"
ctl received | python3 "$src/tests/services/countputs.py" 2 3 || fail "the known point's values"
refused() { [ "$(grep -ac 'APIBUFFER: put[a-z]* (point 99[89]' "$log")" -ge 2 ]; }
relay_wait_until 30 refused || fail "the refusals of points 998 and 999 were not logged"

case $major in
  2) snapshotform=putsnapshots ;;
  3) snapshotform=putevents ;;
esac
python3 - "$src" "$log" "$snapshotform" <<'EOF' || fail "the delivery lines and their documented forms differ"
import re
import sys

src, logpath, snapshotform = sys.argv[1:]
page = open(src + "/doc/man/vqrelay.1", encoding="utf-8").read()
readme = open(src + "/README.md", encoding="utf-8").read()
diagnostics = page.split(".SH DIAGNOSTICS", 1)[1].split("\n.SH ", 1)[0].splitlines()

# The forms: the tags of DIAGNOSTICS that give a refused write's line, each
# a pattern in which every italic word stands for what the line holds there.
forms = {}
for i, line in enumerate(diagnostics[:-1]):
    if not line.startswith((".TP", ".TQ")):
        continue
    tag = diagnostics[i + 1]
    m = re.match(r'^\.B "(APIBUFFER: (put\w+) \(point .*)"$', tag)
    if not m:
        continue
    parts = re.split(r"\\fI(\w+)\\fP", m.group(1).replace("\\-", "-"))
    pattern = ""
    for k, part in enumerate(parts):
        if k % 2 == 0:
            pattern += re.escape(part)
        else:
            pattern += r"(?P<text>.+)" if part == "text" else r"-?[0-9]+(?:\.[0-9]+)?"
    forms[m.group(2)] = re.compile(pattern + "$")

problems = []
for name in ("putvalue", "putsnapshots", "putevents"):
    if name not in forms:
        problems.append("vqrelay.1 gives no form of the %s line" % name)
    if "APIBUFFER: %s (point" % name not in readme:
        problems.append("the README does not name the %s line" % name)

lines = [l.split("vqrelay>VQ-API> ", 1)[1] for l in open(logpath, encoding="utf-8", errors="replace")
         if "vqrelay>VQ-API> APIBUFFER: put" in l and re.search(r"\(point 99[89],", l)]
made = set()
for line in lines:
    name = line.split()[1]
    form = forms.get(name)
    if form is None or not form.match(line):
        problems.append("logged, but in no documented form: %s" % line.rstrip())
        continue
    made.add((name, line.split()[3].rstrip(",")))
for name, point in (("putvalue", "998"), (snapshotform, "999")):
    if (name, point) not in made:
        problems.append("no %s line was logged for point %s: %s" % (name, point, lines))
for name in {"putsnapshots", "putevents"} - {snapshotform}:
    if any(n == name for n, _ in made):
        problems.append("a %s line, which this server's major version does not make" % name)
for p in problems:
    print(p)
if not problems:
    print("\n".join(l.rstrip() for l in lines))
sys.exit(1 if problems else 0)
EOF
rc=0
relay_stop || rc=$?
[ $rc -eq 0 ] || fail "vqrelay's stop ended with $rc"
