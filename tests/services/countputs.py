"""Reads the test server's `received` lines and counts, per point, the values
put with code 5 (classic put snapshots) or, for a server of major version 3,
with extended snapshot-event requests (code 25 of type 24, its data run on
in code-28 messages of the same connection): every point of POINTS ("2" or
"1-12") was given the values 1..N in order.

  countputs.py POINTS N [--resent-max K] [--lost-max M] [--acked DIR]
                         [--replays-max R]

Each point must show 1..N, each once and in order, with two exceptions that
the buffer server's rules imply and the caller allows:

- a resent block (--resent-max): a block whose send failed is sent again
  whole before anything new is taken. When the server had already taken the
  request (its reply was cut), the resend repeats it: a put request equal
  to the put request before it, on a new connection. Such repeats are
  counted (at most K allowed) and leave the count; any other duplicate fails.
- missing values (--lost-max): puts that were refused, never acknowledged
  (while vqrelay stops, or with the buffer file full); at most M missing
  values in all, and what did arrive is still each once and in order. The
  caller gives the number refused, so that every acknowledged put must
  have arrived.

For processes killed at any instant, two more:

- --acked DIR: the records of the writers' answers (tests/services/
  ackwrite.c), one file <point>+<points>.ack per writer, one byte per put
  that returned ('1': returned 0). On those points exactly the acknowledged
  values must arrive; a value put but never acknowledged (the put a writer
  was killed in, a refused one) may arrive or not.
- a replayed tail (--replays-max): a process killed between handing on
  records and marking them handed on leaves them to be handed on again, so
  a point may go back to an earlier value and then repeat, in order, what
  it received from there up to its newest value before it goes on. Such
  replays are counted (at most R in all, per point); any other step back
  fails.

Times: with VQ_TEST_TIMES set (a directory), the writers' records of the
times of their puts (<pid>.times, lines "<point> <value> <e|z|d> <time>
<c|u>", tests/services/timesrecord.h) give each arrived value of a recorded
put the time it must arrive with, in the server's VQ time. The test server
keeps UTC (relaylib.sh starts it so): a classic put carries that VQ time, a
snapshot event the UTC seconds, which are the same. A buffered put's time
is the time the writer gave it (e), or for a time of 0 the server-time
estimate at the put (z, within a second); the process stores it corrected
by the zone difference between itself and the server, which a process that
has never reached its server (u) cannot know: it stores the time as it is.
The buffer server delivers a classic put's VQ time as stored, and a
snapshot event at the UTC time of the stored time in the zone of the
writers (this process's TZ): what a u put gives a server of major version
3 arrives off by that zone's offset from UTC. A direct put (d) arrives with
its own time. With VQ_TEST_TIMES set, values that arrive with not one of
them recorded fail the count: their times would pass unchecked.
"""
import argparse
import os
import re
import struct
import sys
import time


def vax(b):
    # VAX F-floating (PDP-endian words) to a float.
    w = struct.unpack("<HH", b)
    bits = (w[0] << 16) | w[1]
    if bits & 0x7F800000 == 0:
        return 0.0
    sign = -1.0 if bits & 0x80000000 else 1.0
    exp = (bits >> 23) & 0xFF
    frac = (bits & 0x7FFFFF) | 0x800000
    return sign * frac * 2.0 ** (exp - 128 - 24)


def puts(lines):
    """(connection, payload) of each put request, in order: code 5, or a whole
    code-25 request of type 24 as ("x", data)."""
    pending = {}  # connection -> [total, data] of an extended request
    for line in lines:
        parts = line.split()
        if len(parts) != 3:
            continue
        conn, code, p = parts[0], parts[1], bytes.fromhex(parts[2])
        if code == "5":
            yield conn, ("c", p)
        elif code == "25" and len(p) >= 16:
            rtype, _, total, _ = struct.unpack("<iiii", p[:16])
            if rtype == 24:
                pending[conn] = [total, p[16:]]
        elif code == "28" and conn in pending:
            pending[conn][1] += p
        else:
            continue
        if conn in pending and len(pending[conn][1]) >= pending[conn][0]:
            total, data = pending.pop(conn)
            yield conn, ("x", data[:total])


def items(payload):
    """(point, value, time) of each item of a put request: the time as the
    server keeps it, in its VQ time."""
    kind, p = payload
    if kind == "c":
        (count,) = struct.unpack("<i", p[:4])
        for i in range(count):
            r = p[4 + 16 * i: 20 + 16 * i]
            yield struct.unpack("<i", r[:4])[0], vax(r[4:8]), struct.unpack("<i", r[12:16])[0]
        return
    # Point events of VQ2 values: point, 8-byte time, type 14, status word,
    # int32 state, float.
    pos = 0
    while pos + 25 <= len(p):
        point = struct.unpack(">i", p[pos:pos + 4])[0]
        vtype = p[pos + 12]
        if vtype != 14:
            raise SystemExit("value type %d in a snapshot event" % vtype)
        seconds, fraction = struct.unpack(">iI", p[pos + 4:pos + 12])
        state, f = struct.unpack(">if", p[pos + 17:pos + 25])
        yield point, (f if state == 0 else 0.0), seconds + fraction / 4294967296.0
        pos += 25


def acked(directory, points, n):
    """{point: set of acknowledged values} from the writers' answer files."""
    out = {}
    for name in sorted(os.listdir(directory)):
        m = re.fullmatch(r"(\d+)\+(\d+)\.ack", name)
        if not m:
            continue
        first, count = int(m.group(1)), int(m.group(2))
        with open(os.path.join(directory, name), "rb") as f:
            answers = f.read()
        for p in range(first, first + count):
            out[p] = set()
        for i, a in enumerate(answers):
            if a == ord("1") and i // count < n:
                out[first + i % count].add(i // count + 1)
    return {p: v for p, v in out.items() if p in points}


def timerecords(directory):
    """{(point, value): (kind, time, zone)} of the writers' time records."""
    out = {}
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".times"):
            continue
        with open(os.path.join(directory, name)) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 5:
                    out[(int(fields[0]), int(fields[1]))] = (fields[2], int(fields[3]), fields[4])
    return out


def timeproblem(record, classic, arrived):
    """None when a value arrived at the time its put gives it, else what
    was wrong."""
    kind, t, zone = record
    want = t
    if zone == "u" and not classic:
        want = t - time.localtime(t).tm_gmtoff
    if kind == "z" and abs(arrived - want) <= 1:
        return None
    if kind != "z" and arrived == want:
        return None
    return "arrived at %s, not %d (%s time %d, %s)" % (
        "%d" % arrived if arrived == int(arrived) else "%.3f" % arrived, want,
        {"e": "given", "z": "estimated", "d": "direct"}[kind], t,
        "uncorrected" if zone == "u" else "corrected")


def replays(v):
    """(steps back that replay the received tail, steps back that do not),
    and the values with the replays taken out."""
    kept, good, bad = [], 0, 0
    i = 0
    while i < len(v):
        x = v[i]
        if kept and x <= kept[-1]:
            # A replay repeats kept[j:] exactly, from where x stood.
            j = len(kept) - 1
            while j >= 0 and kept[j] > x:
                j -= 1
            tail = kept[j:] if j >= 0 and kept[j] == x else None
            if tail is not None and v[i:i + len(tail)] == tail:
                good += 1
                i += len(tail)
                continue
            bad += 1
        kept.append(x)
        i += 1
    return good, bad, kept


def ranges(values):
    """'1-5, 9' of a set of integers."""
    out, run = [], None
    for x in sorted(values):
        if run and x == run[1] + 1:
            run[1] = x
        else:
            run = [x, x]
            out.append(run)
    return ", ".join("%d" % a if a == b else "%d-%d" % (a, b) for a, b in out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("points")
    ap.add_argument("n", type=int)
    ap.add_argument("--resent-max", type=int, default=0)
    ap.add_argument("--lost-max", type=int, default=0)
    ap.add_argument("--acked")
    ap.add_argument("--replays-max", type=int, default=0)
    a = ap.parse_args()
    first, _, last = a.points.partition("-")
    points = list(range(int(first), int(last or first) + 1))
    values = {p: [] for p in points}
    required = acked(a.acked, points, a.n) if a.acked else {}

    timesdir = os.environ.get("VQ_TEST_TIMES")
    records = timerecords(timesdir) if timesdir else {}
    timed = 0
    wrongtimes = []

    resent = 0
    previous = None  # (connection, payload) of the last put request
    for conn, payload in puts(sys.stdin):
        if previous is not None and payload == previous[1] and conn != previous[0]:
            resent += 1
            previous = (conn, payload)
            continue
        previous = (conn, payload)
        for point, value, t in items(payload):
            if point in values:
                values[point].append(int(value))
                record = records.get((point, int(value)))
                if record is not None:
                    timed += 1
                    problem = timeproblem(record, payload[0] == "c", t)
                    if problem:
                        wrongtimes.append("point %d value %d %s" % (point, int(value), problem))

    put = set(range(1, a.n + 1))
    lost = dups = replayed = 0
    inorder = True
    for p in points:
        v = values[p]
        good, bad, kept = replays(v) if a.replays_max > 0 else (0, 0, v)
        expected = required.get(p, put)
        missing = expected - set(kept)
        plost = len(missing)
        pdups = len(kept) - len(set(kept))
        pinorder = bad == 0 and all(x < y for x, y in zip(kept, kept[1:]))
        stray = len(set(kept) - put)
        print("point %d: put %d, acknowledged %d, received %d, lost %d, duplicates %d, replays %d, in order %s%s"
              % (p, a.n, len(expected), len(v), plost, pdups, good, pinorder,
                 ", %d values never put" % stray if stray else ""))
        if missing:
            print("point %d: lost %s" % (p, ranges(missing)))
        lost += plost
        dups += pdups + stray
        replayed = max(replayed, good)
        inorder = inorder and pinorder
    print("all: acknowledged %d, received %d, lost %d, duplicates %d, in order %s, resent blocks %d (allowed %d), "
          "replays per point at most %d (allowed %d), lost allowed %d"
          % (sum(len(required.get(p, put)) for p in points), sum(len(v) for v in values.values()), lost, dups,
             inorder, resent, a.resent_max, replayed, a.replays_max, a.lost_max))
    # Values that arrived with no record of their time at all: the writers
    # did not record, and the times would pass unchecked.
    untimed = bool(timesdir) and timed == 0 and any(values.values())
    if timesdir:
        print("times: %d values of recorded puts checked, %d at a wrong time" % (timed, len(wrongtimes)))
        for w in wrongtimes[:20]:
            print(w)
        if untimed:
            print("times: no arrived value has a record of its time")
    ok = (dups == 0 and inorder and lost <= a.lost_max and resent <= a.resent_max and replayed <= a.replays_max and
          not wrongtimes and not untimed)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
