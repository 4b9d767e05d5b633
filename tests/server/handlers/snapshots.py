"""Snapshots, updates and the event manager: sign-up for updates (1),
updates (2), put snapshots (5; each value also joins the point's archive),
read snapshots (8), establish (12) and disestablish (13) event-manager
lists, exceptions (14)."""

import struct

import arcstore
import vqwire
from handlers import handles

NOT_FOUND = -1


def statusfmt(server):
    return "<h" if server.oldformat() else "<i"


def notify(server, number):
    """A changed snapshot reaches the event-manager lists of every connection."""
    value, status, t = server.db.snapshot(number)
    for c in server.connections:
        if not c.closed and number in c.evm:
            c.exceptions.append((number, value, status, t))


@handles(1)
def signupupdates(server, conn, payload):
    conn.updatefilter = payload
    return 0, b""


@handles(2)
def updates(server, conn, payload):
    if conn.updatefilter is None:
        return -62, b""
    items, conn.updates = conn.updates[:25], conn.updates[25:]
    out = b"".join(struct.pack("<i12si", n, server.db.shorttag(n).encode("latin-1")[:12], kind)
                   for n, kind in items)
    return 0, struct.pack("<i", len(items)) + out


@handles(5)
def putsnapshots(server, conn, payload):
    (count,) = struct.unpack("<i", payload[:4])
    old = server.oldformat()
    size = 14 if old else 16
    results = []
    for i in range(count):
        r = payload[4 + size * i: 4 + size * (i + 1)]
        number = struct.unpack("<i", r[:4])[0]
        value = vqwire.vax_value(r[4:8])
        if old:
            status, t = struct.unpack("<hi", r[8:14])
        else:
            status, t = struct.unpack("<ii", r[8:16])
        if server.db.get(number) is None:
            results.append(NOT_FOUND)
            continue
        server.db.setsnapshot(number, value, status, t)
        arcstore.serverstore(server).received(number, t, value, status)
        notify(server, number)
        results.append(0)
    return 0, b"".join(struct.pack("<i", r) for r in results)


@handles(8)
def getsnapshots(server, conn, payload):
    (count,) = struct.unpack("<i", payload[:4])
    fmt = statusfmt(server)
    out = [struct.pack("<i", count)]
    for i in range(count):
        (number,) = struct.unpack("<i", payload[4 + 4 * i: 8 + 4 * i])
        if server.db.get(number) is None:
            value, status, t, err = 0.0, 0, 0, NOT_FOUND
        else:
            (value, status, t), err = server.db.snapshot(number), 0
        out.append(struct.pack("<i", number) + vqwire.vax_bytes(value) + struct.pack(fmt, status) +
                   struct.pack("<ii", t, err))
    return 0, b"".join(out)


@handles(12)
def establish(server, conn, payload):
    (n,) = struct.unpack("<i", payload[:4])
    points = struct.unpack("<%di" % n, payload[4: 4 + 4 * n])
    for p in points:
        if server.db.get(p) is None:
            return -1, struct.pack("<i", NOT_FOUND)
    conn.evm.extend(p for p in points if p not in conn.evm)
    return 0, b""


@handles(13)
def disestablish(server, conn, payload):
    (n,) = struct.unpack("<i", payload[:4])
    points = struct.unpack("<%di" % n, payload[4: 4 + 4 * n])
    removed = 0
    for p in points:
        if p in conn.evm:
            conn.evm.remove(p)
            removed += 1
    if removed != n:
        return -76, struct.pack("<i", removed)
    return 0, b""


@handles(14)
def exceptions(server, conn, payload):
    items, conn.exceptions = conn.exceptions[:36], conn.exceptions[36:]
    fmt = statusfmt(server)
    out = b"".join(struct.pack("<i", n) + vqwire.vax_bytes(v) + struct.pack(fmt, s) + struct.pack("<i", t)
                   for n, v, s, t in items)
    return 0, struct.pack("<i", len(items)) + out
