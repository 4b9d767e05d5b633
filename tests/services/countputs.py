"""Reads the test server's `received` lines and counts, per point, the values
put with code 5 (classic put snapshots) or, for a server of major version 3,
with extended snapshot-event requests (code 25 of type 24, its data run on
in code-28 messages of the same connection): every point of POINTS ("2" or
"1-12") was given the values 1..N in order.

  countputs.py POINTS N [--resent-max K] [--lost-max M]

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
"""
import argparse
import struct
import sys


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
    """(point, value) of each item of a put request."""
    kind, p = payload
    if kind == "c":
        (count,) = struct.unpack("<i", p[:4])
        for i in range(count):
            r = p[4 + 16 * i: 20 + 16 * i]
            yield struct.unpack("<i", r[:4])[0], vax(r[4:8])
        return
    # Point events of VQ2 values: point, 8-byte time, type 14, status word,
    # int32 state, float.
    pos = 0
    while pos + 25 <= len(p):
        point = struct.unpack(">i", p[pos:pos + 4])[0]
        vtype = p[pos + 12]
        if vtype != 14:
            raise SystemExit("value type %d in a snapshot event" % vtype)
        state, f = struct.unpack(">if", p[pos + 17:pos + 25])
        yield point, (f if state == 0 else 0.0)
        pos += 25


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("points")
    ap.add_argument("n", type=int)
    ap.add_argument("--resent-max", type=int, default=0)
    ap.add_argument("--lost-max", type=int, default=0)
    a = ap.parse_args()
    first, _, last = a.points.partition("-")
    points = list(range(int(first), int(last or first) + 1))
    values = {p: [] for p in points}

    resent = 0
    previous = None  # (connection, payload) of the last put request
    for conn, payload in puts(sys.stdin):
        if previous is not None and payload == previous[1] and conn != previous[0]:
            resent += 1
            previous = (conn, payload)
            continue
        previous = (conn, payload)
        for point, value in items(payload):
            if point in values:
                values[point].append(int(value))

    expected = set(range(1, a.n + 1))
    lost = dups = 0
    inorder = True
    for p in points:
        v = values[p]
        plost = len(expected - set(v))
        pdups = len(v) - len(set(v))
        pinorder = all(x < y for x, y in zip(v, v[1:]))
        stray = len(set(v) - expected)
        print("point %d: put %d, received %d, lost %d, duplicates %d, in order %s%s"
              % (p, a.n, len(v), plost, pdups, pinorder, ", %d values never put" % stray if stray else ""))
        lost += plost
        dups += pdups + stray
        inorder = inorder and pinorder
    total = a.n * len(points)
    print("all: put %d, received %d, lost %d, duplicates %d, in order %s, resent blocks %d (allowed %d), "
          "lost allowed %d" % (total, sum(len(v) for v in values.values()), lost, dups, inorder, resent,
                               a.resent_max, a.lost_max))
    ok = dups == 0 and inorder and lost <= a.lost_max and resent <= a.resent_max
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
