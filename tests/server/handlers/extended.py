"""The extended requests: codes 24 (no data, or the next page of a paged
reply), 25 (data, answered with data), 26 (maximum grid size), 27 (data,
answered with a status) and 28 (the following bytes of a request's data).

Request types register with @handles_type(code, type, ...); a type handler
is called as fn(server, conn, argument, extra, data) once the whole request
has arrived and returns (status, payload) or a list of messages (see
vqxwire.xreply). A request the server does not know is answered -1000.

Paged item lists (request types 20, 21 and 25 with data, 29 without) are
the typed answers of typed.py, from the point database and its archive.
The configuration key "xlists" replaces them with lists of its own:
{"<type>": {"items": [[point, seconds, kind, value], ...], "pagesize": n,
"statuses": [...] (sent as a negative total with the per-item statuses),
"pagecount": n (a first-page count that disagrees with the items sent),
"midcode": c (the code of continuation messages)}}. Kinds are those of
vqxwire.value (i32, f64, str, null, badtype ...).
"""

import struct

import typed
import vqwire
import vqxwire
from handlers import handles

TYPES = {}


def handles_type(code, *types):
    def register(fn):
        for t in types:
            if (code, t) in TYPES:
                raise RuntimeError("request type %d of code %d has two handlers" % (t, code))
            TYPES[(code, t)] = fn
        return fn
    return register


def dispatch(server, conn, code, rtype, arg, extra, data):
    fn = TYPES.get((code, rtype))
    if fn is None:
        return -1000, b""
    return fn(server, conn, arg, extra, data)


@handles(24)
def request(server, conn, payload):
    rtype, arg, extra = struct.unpack("<iii", payload[:12])
    paged = getattr(conn, "paged", None)
    if extra > 0 and paged is not None and paged["type"] == rtype:
        return nextpage(conn, extra)
    return dispatch(server, conn, 24, rtype, arg, extra, b"")


def withdata(server, conn, code, payload):
    rtype, arg, total, extra = struct.unpack("<iiii", payload[:16])
    conn.pending = {"code": code, "type": rtype, "arg": arg, "total": total, "extra": extra,
                    "data": payload[16:]}
    return complete(server, conn)


@handles(25)
def transact(server, conn, payload):
    return withdata(server, conn, 25, payload)


@handles(27)
def command(server, conn, payload):
    return withdata(server, conn, 27, payload)


@handles(28)
def continuation(server, conn, payload):
    pending = getattr(conn, "pending", None)
    if pending is None:
        return None
    pending["data"] += payload
    return complete(server, conn)


def complete(server, conn):
    p = conn.pending
    if len(p["data"]) < p["total"]:
        return None
    conn.pending = None
    return dispatch(server, conn, p["code"], p["type"], p["arg"], p["extra"], p["data"][:p["total"]])


@handles(26)
def maxgridsize(server, conn, payload):
    server.maxgridsize = struct.unpack("<i", payload[:4])[0]
    return 0, b""


# ---- server utilities -------------------------------------------------------

@handles_type(24, 22)
def serverversion(server, conn, arg, extra, data):
    sv = server.config.get("serverversion")
    if sv is None:
        return -1000, b""
    body = (struct.pack(">i", int(sv.get("id", 0))) + vqwire.stream_string(sv.get("name", "")) +
            vqwire.stream_string(sv.get("version", "")) + vqwire.stream_string(sv.get("build", "")))
    return vqxwire.xreply(body)


@handles_type(27, 23)
def setpassword(server, conn, arg, extra, data):
    r = vqxwire.Reader(data)
    user = r.string().decode("latin-1")
    old = vqxwire.unscramble(r.string())
    new = vqxwire.unscramble(r.string())
    if old is None or new is None:
        return -15023, b""
    u = server.config.get("users", {}).get(user)
    if u is None or u["password"].encode("latin-1") != old:
        return -10401, b""
    u["password"] = new.decode("latin-1")
    return 0, b""


@handles_type(25, 26)
def syscommand(server, conn, arg, extra, data):
    command = vqxwire.Reader(data).string().decode("latin-1")
    server.commands = getattr(server, "commands", []) + [command]
    known = server.config.get("commands", {}).get(command)
    if known is None:
        status, output = 127, "unknown command: " + command
    else:
        status, output = int(known.get("status", 0)), known.get("output", "")
    return vqxwire.xreply(struct.pack(">i", status) + vqwire.stream_string(output))


@handles_type(25, 27)
def putfile(server, conn, arg, extra, data):
    contents = vqxwire.Reader(data).string()
    server.files = getattr(server, "files", []) + [contents]
    answer = server.config.get("putfileanswer", "received %d bytes" % len(contents))
    return vqxwire.xreply(vqwire.stream_string(answer))


# A request type for tests of the transport alone: code 25 echoes its data
# with the extra value, code 27 answers the data length as its status.
ECHO = 999


@handles_type(25, ECHO)
def echo(server, conn, arg, extra, data):
    return vqxwire.xreply(data, extra)


@handles_type(27, ECHO)
def datalength(server, conn, arg, extra, data):
    return len(data) & 0x7FFF, b""


@handles_type(24, ECHO)
def nodata(server, conn, arg, extra, data):
    size = int(server.config.get("echosize", 0))
    return vqxwire.xreply(bytes(i % 251 for i in range(size)), arg)


# ---- paged item lists ---------------------------------------------------------

def listconfig(server, rtype):
    return server.config.get("xlists", {}).get(str(rtype))


def encodeitems(rtype, items):
    out = b""
    for it in items:
        point, seconds, kind, v = it[:4]
        status = it[4] if len(it) > 4 else None
        if rtype == 29:
            out += vqxwire.ptevent(point, seconds, kind, v, status)
        else:
            out += vqxwire.event(seconds, kind, v, status)
    return out


def pagedreply(conn, rtype, items, statuses=None, pagesize=None, pagecount=None, midcode=28):
    """The first page of a paged item list; the rest waits in conn.paged
    for the code-24 page requests."""
    size = max(1, int(pagesize or len(items) or 1))
    pages = [items[i:i + size] for i in range(0, len(items), size)] or [[]]
    conn.paged = {"type": rtype, "pages": pages, "midcode": midcode}
    if statuses is not None:
        head = struct.pack(">i", -len(statuses)) + b"".join(struct.pack(">i", s) for s in statuses)
    else:
        head = struct.pack(">i", len(items))
    count = len(pages[0]) if pagecount is None else int(pagecount)
    body = head + struct.pack(">i", count) + encodeitems(rtype, pages[0])
    return vqxwire.xreply(body, midcode=midcode)


def firstpage(server, conn, rtype, cfg):
    items = cfg.get("items", [])
    return pagedreply(conn, rtype, items, cfg.get("statuses"), cfg.get("pagesize"), cfg.get("pagecount"),
                      int(cfg.get("midcode", 28)))


def nextpage(conn, index):
    paged = conn.paged
    pages = paged["pages"]
    page = pages[index] if index < len(pages) else []
    body = struct.pack(">i", len(page)) + encodeitems(paged["type"], page)
    return vqxwire.xreply(body, midcode=paged["midcode"])


def listof(rtype, fromdb):
    """A list of the "xlists" configuration when it has one for the type,
    else the typed answer from the point database; a server that announces
    a major version below 3 knows none of them."""
    def handler(server, conn, arg, extra, data):
        cfg = listconfig(server, rtype)
        if cfg is not None:
            return firstpage(server, conn, rtype, cfg)
        if typed.majorversion(server) < 3:
            return -1000, b""
        try:
            items, statuses = fromdb(server, conn, arg, data)
        except typed.Refused as e:
            return e.code, b""
        return pagedreply(conn, rtype, items, statuses, server.config.get("xpagesize", 100))
    return handler


for _code, _type, _fn in ((25, 20, typed.archivevalues), (25, 21, typed.archivevalue), (25, 25, typed.snapshots),
                          (24, 29, typed.exceptions)):
    handles_type(_code, _type)(listof(_type, _fn))


# A request type for tests of the grid requests: code 25 answers the grid it
# was sent with every column's rows in reverse order and a column "cells"
# added that holds the values it read, as text; code 27 answers the number of
# rows of the first column. Data that is not one grid is answered -15000.
GRIDECHO = 998


@handles_type(25, GRIDECHO)
def gridecho(server, conn, arg, extra, data):
    try:
        version, cols = vqxwire.grid_decode(data)
    except ValueError:
        return -15000, b""
    server.grids = getattr(server, "grids", []) + [cols]
    seen = []
    for c in cols:
        seen.append("%s=%s" % (c["name"], ",".join(str(vqxwire.grid_cell(c, x)) for x in c["cells"])))
        c["cells"].reverse()
    text = ";".join(seen).encode("latin-1")[:1024]
    cols.append({"name": "cells", "type": 1, "size": 1024, "cells": [text.ljust(1024, b"\0")]})
    return vqxwire.xreply(vqxwire.grid_encode(version, cols), extra)


@handles_type(27, GRIDECHO)
def gridrows(server, conn, arg, extra, data):
    try:
        _, cols = vqxwire.grid_decode(data)
    except ValueError:
        return -15000, b""
    return (len(cols[0]["cells"]) if cols else 0), b""
