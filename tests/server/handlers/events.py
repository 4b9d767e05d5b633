"""Typed event writes: extended requests of code 25 with type 24 (snapshot
events) and type 28 (archive put modes, the 2-byte mode code big-endian after
the events). The argument is the event count; the data is each event's
point-event form (int32 point, 8-byte time, typed value). The reply's data
is one big-endian int32 status per event.

Every accepted event is kept by its kind ("snapshot", or the put mode's
name) in server.typedevents, which the control command `events` shows; a
snapshot event also becomes the point's one snapshot (pointdb.py), typed and
classic alike: the classic form of its value, which also joins the point's
archive, or, for a value without one (a text, a blob, a time), value 0 with
the state -15017.

Statuses: 0, -1 for an unknown point, or the configuration's refusals:
"eventrefusals": {"<point>": code} refuses every event of that point with
code. "eventstatuses": n answers only the first n statuses (a short reply).
A server that announces a major version below 3 answers -1000.
"""

import struct

import arcstore
import typed
import vqxwire
from handlers.extended import handles_type

MODES = ["noreplace", "append", "replace", "replacex", "remove", "appendx"]
NOT_FOUND = -1
# The classic status of a snapshot whose value has no classic form.
NO_CLASSIC_FORM = -15017


def readstatus(word):
    """The stream form of a status word as its fields."""
    return {"code": word & 0x3FFF, "set": (word >> 16) & 0x3FFF, "a": bool(word & 0x4000),
            "q": bool(word & 0x8000), "s": bool(word & 0x40000000)}


def readvalue(r):
    """(kind, value, status fields) of a typed value's stream form."""
    vtype = r.take(1)[0]
    if vtype == 0:
        return "null", None, None
    (word,) = struct.unpack(">I", r.take(4))
    if not word & 0x80000000:
        raise ValueError("status word without bit 31")
    st = readstatus(word)
    if vtype == 6:
        return "i16", struct.unpack(">h", r.take(6)[:2])[0], st
    if vtype == 8:
        return "i32", struct.unpack(">i", r.take(4))[0], st
    if vtype in (11, 12):
        return ("f16" if vtype == 11 else "f32"), struct.unpack(">f", r.take(4))[0], st
    if vtype in (13, 104):
        return ("f64" if vtype == 13 else "ts"), struct.unpack(">d", r.take(8))[0], st
    if vtype == 14:
        state, f = struct.unpack(">if", r.take(8))
        return "vq2", [f, state], st
    if vtype == 101:
        return "digital", None, st
    if vtype in (102, 105):
        (n,) = struct.unpack(">I", r.take(4))
        b = r.take(n)
        return ("blob", b.hex(), st) if vtype == 102 else ("str", b.decode("latin-1"), st)
    raise ValueError("value type %d" % vtype)


def classicof(kind, v, st):
    """(value, status) of a snapshot in the classic form, None when it has none."""
    state = -(st["code"] + 65536 * st["set"])
    if kind == "vq2":
        return (0.0, v[1]) if v[1] != 0 else (float(v[0]), 0)
    if state != 0 or kind == "digital":
        return 0.0, state
    if kind in ("f16", "f32", "f64"):
        return float(v), 0
    if kind in ("i16", "i32"):
        return (0.0, int(v)) if v >= 0 else (float(v), -251)
    return None


def putevents(server, conn, rtype, count, data):
    if typed.majorversion(server) < 3:
        return -1000, b""
    r = vqxwire.Reader(data)
    events = []
    try:
        for _ in range(max(0, count)):
            point = r.int32()
            t = typed.vqtime(server, r.take(8))
            events.append((point, t) + readvalue(r))
        mode = struct.unpack(">h", r.take(2))[0] if rtype == 28 else None
    except ValueError:
        return -15000, b""
    if mode is not None and not 0 <= mode < len(MODES):
        return -983, b""
    kind = "snapshot" if mode is None else MODES[mode]
    refusals = server.config.get("eventrefusals", {})
    kept = server.__dict__.setdefault("typedevents", {})
    statuses = []
    for point, t, vkind, v, st in events:
        p = server.db.get(point)
        if p is None:
            statuses.append(NOT_FOUND)
            continue
        refused = int(refusals.get(str(point), 0))
        if refused:
            statuses.append(refused)
            continue
        kept.setdefault(kind, []).append({"point": point, "time": t, "kind": vkind, "value": v, "status": st})
        if kind == "snapshot":
            classic = classicof(vkind, v, st)
            value, status = classic if classic is not None else (0.0, NO_CLASSIC_FORM)
            server.db.setsnapshot(point, value, status, t, {"kind": vkind, "value": v, "status": st})
            if classic is not None:
                arcstore.serverstore(server).received(point, t, classic[0], classic[1])
        statuses.append(0)
    shown = server.config.get("eventstatuses")
    if shown is not None:
        statuses = statuses[:int(shown)]
    return vqxwire.xreply(b"".join(struct.pack(">i", s) for s in statuses))


@handles_type(25, 24)
def snapshotevents(server, conn, arg, extra, data):
    return putevents(server, conn, 24, arg, data)


@handles_type(25, 28)
def archiveevents(server, conn, arg, extra, data):
    return putevents(server, conn, 28, arg, data)
