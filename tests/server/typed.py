"""The typed answers of the extended requests, from the point database and
its archive: snapshots (type 25), one archive value (21), archive value
lists (20) and the event-manager exceptions (29).

A point's typed value is its fixture entry "typed" when it has one:
{"kind": k, "value": v, "status": {"code", "set", "a", "q", "s"}} (kinds of
vqxwire.value), at the time of its snapshot: the point has one snapshot
(pointdb.py). Otherwise it follows from the classic snapshot (value,
status): status 0 is
a Float32 value, a status above 0 an Int32 of that number, a status below 0
the state -(code + 65536 x set): Digital for digital points, else a Float32
that is not good. Archive events map the same way.

Times travel as UTC seconds: the configuration key "zoneoffset" (seconds,
UTC minus the server's local time, default 0) is added to every VQ time the
server sends, and taken off every time it receives.

Returned items are (point, seconds, kind, value, statusword or None); a
Refused exception is answered with its code and no data.
"""

import struct

import arcstore
import vqxwire

NOT_FOUND = -1
NODATA_CODE = 248


class Refused(Exception):
    def __init__(self, code):
        Exception.__init__(self, code)
        self.code = code


def majorversion(server):
    """The major version the server announces in its version text (2 when it
    answers no version)."""
    sv = server.config.get("serverversion")
    if sv is None:
        return 2
    digits = ""
    for c in sv.get("version", ""):
        if c.isdigit():
            digits += c
        elif digits:
            break
    return int(digits) if digits else 2


def zoneoffset(server):
    return int(server.config.get("zoneoffset", 0))


def store(server):
    return arcstore.serverstore(server)


def classicvalue(point, value, status):
    """(kind, value, statusword) of a classic value of the point."""
    if status == 0:
        return "f32", value, None
    if status > 0:
        return "i32", status, None
    code, set_ = (-status) % 65536, (-status) // 65536
    word = vqxwire.statusword(code & 0x3FFF, set_ & 0x3FFF)
    if point is not None and point.get("type") == "D":
        return "digital", None, word
    return "f32", 0.0, word


def typedstatus(spec):
    if spec is None:
        return None
    return vqxwire.statusword(spec.get("code", 0), spec.get("set", 0), spec.get("a", False), spec.get("q", False),
                              spec.get("s", False))


def snapshotitem(server, number):
    p = server.db.get(number)
    value, status, t = server.db.snapshot(number)
    typed = p.get("typed")
    if typed is not None:
        return (number, t + zoneoffset(server), typed["kind"], typed.get("value"), typedstatus(typed.get("status")))
    kind, v, word = classicvalue(p, value, status)
    return (number, t + zoneoffset(server), kind, v, word)


def snapshots(server, conn, arg, data):
    n = len(data) // 4
    points = struct.unpack(">%di" % n, data[:4 * n])
    items, statuses = [], []
    for number in points:
        if server.db.get(number) is None:
            # The item of an unknown point: a value in the point's error.
            items.append((number, 0, "f32", 0.0, vqxwire.statusword(-NOT_FOUND)))
            statuses.append(NOT_FOUND)
        else:
            items.append(snapshotitem(server, number))
            statuses.append(0)
    return items, (statuses if any(statuses) else None)


def exceptions(server, conn, arg, data):
    """Up to arg exceptions of the connection's event-manager queue."""
    count = max(0, arg)
    taken, conn.exceptions = conn.exceptions[:count], conn.exceptions[count:]
    items = []
    for number, value, status, t in taken:
        p = server.db.get(number)
        if p is not None and p.get("typed") is not None:
            items.append(snapshotitem(server, number))
            continue
        kind, v, word = classicvalue(p, value, status)
        items.append((number, t + zoneoffset(server), kind, v, word))
    return items, None


def vqtime(server, b):
    return int(vqxwire.readtimestamp(b) // 1) - zoneoffset(server)


def archiveitem(server, point, t, value, status):
    kind, v, word = classicvalue(server.db.get(point), value, status)
    return (point, t + zoneoffset(server), kind, v, word)


def archivevalue(server, conn, point, data):
    """Type 21: int32 retrieval mode and a time; one item."""
    if len(data) < 12:
        raise Refused(-992)
    (mode,) = struct.unpack(">i", data[:4])
    t = vqtime(server, data[4:12])
    s = store(server)
    if not s.known(point):
        raise Refused(NOT_FOUND)
    if mode == 1:
        e = s.before(point, t)
    elif mode == 2:
        e = s.after(point, t)
    elif mode == 3:
        v, st = s.interpvalue(point, t)
        e = None if st == arcstore.NODATA else [t, v, st]
    else:
        raise Refused(NOT_FOUND)
    if e is None:
        raise Refused(-103)
    return [archiveitem(server, point, e[0], e[1], e[2])], None


def archivevalues(server, conn, point, data):
    """Type 20: int32 count, mode bits, 0, the times (count of them with bit
    4, else start and end), then a filter when bit 0x10 or 0x20 is set (0x10:
    removed values are marked with state 255)."""
    r = vqxwire.Reader(data)
    count, mode, _ = r.int32(), r.int32(), r.int32()
    s = store(server)
    if not s.known(point):
        raise Refused(NOT_FOUND)
    if mode & 4:
        times = [vqtime(server, r.take(8)) for _ in range(max(0, count))]
    else:
        times = [vqtime(server, r.take(8)), vqtime(server, r.take(8))]
    expr = None
    if mode & 0x30:
        text = r.string().decode("latin-1")
        try:
            expr = arcstore.Expr(text, s) if text.strip() else None
        except arcstore.ExprError as e:
            raise Refused(e.code)
    mark = bool(mode & 0x10)

    def passes(t, v, st):
        try:
            return expr is None or expr.evaluate(t, v if st == 0 else None) == 1.0
        except arcstore.ExprError as e:
            raise Refused(e.code)

    def sampled(ts):
        out = []
        for t in ts:
            v, st = s.interpvalue(point, t)
            if st == 0 and not passes(t, v, st):
                v, st = 0.0, arcstore.FILTERED
            out.append(archiveitem(server, point, t, v, st))
        return out

    if mode & 4:
        if min(times or [1]) <= 0:
            raise Refused(-105)
        return sampled(times), None
    start, end = times
    if start <= 0 or end <= 0:
        raise Refused(-105)
    if mode & 8:
        if count < 1:
            raise Refused(-113)
        return sampled(arcstore.spaced(start, end, count)), None
    if mode & 0x40:
        evs = s.inrange(point, start, end)
        if end < start:
            evs = list(reversed(evs))
        picked, inrun = [], False
        for e in evs:
            if passes(e[0], e[1], e[2]):
                picked.append(archiveitem(server, point, e[0], e[1], e[2]))
                inrun = False
            elif mark and not inrun:
                picked.append(archiveitem(server, point, e[0], 0.0, arcstore.FILTERED))
                inrun = True
        if count > 0:
            picked = picked[:count]
        if not picked:
            # No data in the range: one item of the no-data state at the start.
            picked = [archiveitem(server, point, start, 0.0, arcstore.NODATA)]
        return picked, None
    raise Refused(-983)
