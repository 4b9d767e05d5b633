"""The batch subsystem (extended request types 11, 13, 14, 15 and 16) and
the event log (classic code 21), answered from the fixture's "batch" entry:

    "batch": {
      "units": ["REACTOR1", ...],
      "aliases": {"<unit>": {"<alias>": {"tag": "...", "point": n}, ...}, ...},
      "batches": [[unit, batch, product, start, end], ...],
      "groups": [1, 2, ...]
    }

Units and aliases compare without case. Reply grids are version 0 with
string columns of 80 bytes (texts as the fixture holds them, trailing
blanks included) and int32 columns for points and times.

Type 11: rows 0 and 1 of the grid sent are alias and unit; the answer is
one row of tag and point; an unknown unit is answered -3, an alias the unit
does not have -4. Type 13 (no data): the units. Type 14: the units that have
the alias of row 0. Type 15: the aliases of the unit of row 0.

Type 16, a search: a grid of six columns (unit, batch and product masks with
* and ?, empty for any; a time from, a time to, and a limit) starts one; the
batches whose time range meets [from, to] (0: open) are found, at most
`limit` of them when it is above 0, and the answer carries the first 20.
A grid without columns answers the next 20 of the connection's search
(-2 without one).

Code 21, the 4092-byte event-log record (see the client's vqel.cpp for
its fields): kind 1 adds an entry of the group at offset 4 (a group the
fixture does not list gets -3), and the record comes back with the entry's
number at 4 and its time at 8. Kind 0 runs an action on the entry numbered
at offset 4: 1 reads it, 2 reads the first entry after it (of the group at
offset 8 when that is not 0); both answer the entry's number, group, time
and value3 at 4 to 16 and its text cut to the room at offset 28 (-20: no
such entry). 6 replaces its text. 0 answers the number of event-log
requests received so far. Any other action gets -6, any other kind -2.
Refusals are one int32 in a 4-byte reply.
"""

import fnmatch
import struct

import vqxwire
from handlers import handles
from handlers.extended import handles_type

SEARCHPAGE = 20
TEXT = 80
RECORD = 4092


def config(server):
    return server.config.get("batch", {})


def strcol(name, texts):
    return {"name": name, "type": 1, "size": TEXT,
            "cells": [t.encode("latin-1")[:TEXT].ljust(TEXT, b"\0") for t in texts]}


def intcol(name, values, dtype=2):
    return {"name": name, "type": dtype, "size": 4, "cells": [struct.pack(">i", v) for v in values]}


def grid(*cols):
    return vqxwire.xreply(vqxwire.grid_encode(0, list(cols)))


def rows(data):
    """The texts of the first column of a grid sent, trimmed."""
    _, cols = vqxwire.grid_decode(data)
    if not cols:
        return []
    return [vqxwire.grid_cell(cols[0], c).strip() for c in cols[0]["cells"]]


def findunit(server, name):
    for u in config(server).get("units", []):
        if u.strip().upper() == name.upper():
            return u
    return None


def aliasesof(server, unit):
    for u, aliases in config(server).get("aliases", {}).items():
        if u.strip().upper() == unit.strip().upper():
            return aliases
    return {}


def received(fn):
    """Decodes the grid sent; a grid that cannot be read is answered -15000."""
    def handler(server, conn, arg, extra, data):
        try:
            texts = rows(data)
        except ValueError:
            return -15000, b""
        server.batchgrids = getattr(server, "batchgrids", []) + [texts]
        return fn(server, conn, texts)
    return handler


@handles_type(25, 11)
@received
def aliaspoint(server, conn, texts):
    alias, unit = (texts + ["", ""])[:2]
    u = findunit(server, unit)
    if u is None:
        return -3, b""
    for name, entry in aliasesof(server, u).items():
        if name.upper() == alias.upper():
            return grid(strcol("tag", [entry["tag"]]), intcol("point", [int(entry["point"])]))
    return -4, b""


@handles_type(24, 13)
def units(server, conn, arg, extra, data):
    return grid(strcol("unit", config(server).get("units", [])))


@handles_type(25, 14)
@received
def unitswithalias(server, conn, texts):
    alias = texts[0].upper() if texts else ""
    found = [u for u in config(server).get("units", [])
             if any(a.upper() == alias for a in aliasesof(server, u))]
    return grid(strcol("unit", found))


@handles_type(25, 15)
@received
def aliasesofunit(server, conn, texts):
    unit = texts[0] if texts else ""
    return grid(strcol("alias", list(aliasesof(server, unit))))


def matches(mask, text):
    return mask == "" or fnmatch.fnmatchcase(text.strip().upper(), mask.upper())


@handles_type(25, 16)
def search(server, conn, arg, extra, data):
    try:
        _, cols = vqxwire.grid_decode(data)
    except ValueError:
        return -15000, b""
    server.batchgrids = getattr(server, "batchgrids", []) + [[[vqxwire.grid_cell(c, x) for x in c["cells"]]
                                                              for c in cols]]
    if cols:
        if len(cols) != 6 or any(not c["cells"] for c in cols):
            return -15000, b""
        masks = [vqxwire.grid_cell(cols[i], cols[i]["cells"][0]).strip() for i in range(3)]
        start, end, limit = [vqxwire.grid_cell(cols[i], cols[i]["cells"][0]) for i in range(3, 6)]
        found = [b for b in config(server).get("batches", [])
                 if all(matches(m, t) for m, t in zip(masks, b[:3]))
                 and (start == 0 or b[4] >= start) and (end == 0 or b[3] <= end)]
        if limit > 0:
            found = found[:limit]
        conn.batchsearch = found
    elif getattr(conn, "batchsearch", None) is None:
        return -2, b""
    page, conn.batchsearch = conn.batchsearch[:SEARCHPAGE], conn.batchsearch[SEARCHPAGE:]
    return grid(strcol("unit", [b[0] for b in page]), strcol("batch", [b[1] for b in page]),
                strcol("product", [b[2] for b in page]), intcol("start", [b[3] for b in page], 4),
                intcol("end", [b[4] for b in page], 4))


# ---- the event log ------------------------------------------------------------

def refused(code):
    return 0, struct.pack("<i", code)


def entryrecord(rec, entry, room):
    text = entry["text"][:max(0, room)]
    head = struct.pack("<iiiii", 0, entry["number"], entry["group"], entry["time"], entry["value3"])
    out = head + rec[20:28] + struct.pack("<i", len(text)) + text
    return out.ljust(RECORD, b"\0")


@handles(21)
def eventlog(server, conn, payload):
    server.events.append(payload)
    rec = bytes(payload).ljust(RECORD, b"\0")
    kind, n1, n2, n3, n4, action, value, length = struct.unpack("<iiiiiiii", rec[:32])
    text = rec[32:32 + max(0, min(length, RECORD - 32))]
    log = server.__dict__.setdefault("eventlog", [])
    if kind == 1:
        if n1 not in config(server).get("groups", []):
            return refused(-3)
        entry = {"number": len(log) + 1, "group": n1, "time": server.servertime(), "value3": n3, "value4": n4,
                 "value6": value, "text": text}
        log.append(entry)
        return 0, rec[:4] + struct.pack("<ii", entry["number"], entry["time"]) + rec[12:]
    if kind != 0:
        return refused(-2)
    if action == 0:
        return refused(len(server.events))
    if action == 1:
        hits = [e for e in log if e["number"] == n1]
    elif action == 2:
        hits = [e for e in log if e["number"] > n1 and (n2 == 0 or e["group"] == n2)]
    elif action == 6:
        hits = [e for e in log if e["number"] == n1]
        if hits:
            hits[0]["text"] = text
            return 0, rec
    else:
        return refused(-6)
    if not hits:
        return refused(-20)
    return 0, entryrecord(rec, hits[0], length)
