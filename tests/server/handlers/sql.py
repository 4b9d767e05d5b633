"""SQL statements: the extended grid requests of the statement functions.

The server runs no SQL. Its statements are those of the fixture's "sql"
key, looked up by their exact text:

  "sql": {
    "version": 1,            row 1 of the new-statement reply (null: no row 1)
    "notype30": false,       type 30 answered -1000 (an older server)
    "tagsize": 80, "timestep": 60, "timeout": 30, "counters": [16 ints],
    "info": [info16, info17, info19, info20, info21],
    "statements": {"<text>": {
        "columns": [{"name", "type", "size"}, ...],   the result's columns
        "rows": [[cell, ...], ...],                   its rows, or
        "series": n,                                  n rows made from the
                                                      columns (row i: i + 1,
                                                      i * 0.5, "row<i>", ...)
        "params": [{"type", "size"}, ...],            its parameters
        "match": [column, param],                     keep only the rows whose
                                                      column equals the param
        "blocksize": 50,                              rows per block
        "error": [code, text]}}}                      the prepare fails

Statements live per connection under handles the server hands out. Every
grid the client sends is decoded with the server's own reader; what a
statement received can be read back with the test-only type 996.

Failures: -11200 an unknown statement text (its error text says so), -11201
an execution before a prepare, -11202 a fetch before an execution, -11203 a
block index outside the result, -11204 an unknown handle, -15000 request data
that is not one grid.
"""

import struct

import vqxwire
from handlers.extended import handles_type

UNKNOWN_TEXT = -11200
NOT_PREPARED = -11201
NOT_EXECUTED = -11202
BAD_BLOCK = -11203
BAD_HANDLE = -11204
BAD_GRID = -15000

STATE = 996


def sqlconfig(server):
    return server.config.get("sql", {})


def statements(conn):
    if not hasattr(conn, "sql"):
        conn.sql = {}
    return conn.sql


def newhandle(server):
    server.sqlhandles = getattr(server, "sqlhandles", 1000) + 1
    return server.sqlhandles


# ---- cells ---------------------------------------------------------------------

def cellbytes(col, value):
    """A cell's stream bytes (big-endian numbers, NUL-padded text)."""
    t, size = col["type"], col["size"]
    if t == 1:
        return str(value).encode("latin-1")[:size].ljust(size, b"\0")
    fmt = vqxwire.GRIDCELL[(t, size)]
    if fmt in (">f", ">d"):
        return struct.pack(fmt, float(value))
    return struct.pack(fmt, int(value))


def seriesvalue(col, i):
    if col["type"] == 1:
        return "row%d" % i
    if col["type"] == 3:
        return i * 0.5
    if col["type"] == 4:
        return 900000000 + i
    return i + 1


def grid(cols, rows):
    """Columns (name, type, size) with rows of values, as a version-1 grid."""
    out = []
    for k, c in enumerate(cols):
        out.append({"name": c.get("name", ""), "type": c["type"], "size": c["size"],
                    "cells": [cellbytes(c, r[k]) for r in rows]})
    return vqxwire.grid_encode(1, out)


def intgrid(values):
    return grid([{"name": "", "type": 2, "size": 4}], [[v] for v in values])


def decode(data):
    try:
        return vqxwire.grid_decode(data)
    except ValueError:
        return None


# ---- statements ----------------------------------------------------------------

class Statement:
    def __init__(self, handle):
        self.handle = handle
        self.reset()
        self.options = None
        self.timestep = None
        self.timeout = None
        self.clienttime = None
        self.version = None

    def reset(self):
        self.text = None
        self.rowlengths = []
        self.fixture = None
        self.error = ""
        self.params = []
        self.executions = 0
        self.clear()

    def clear(self):
        self.result = None


def lookup(conn, handle):
    return statements(conn).get(handle)


def reply_new(server, conn):
    cfg = sqlconfig(server)
    h = newhandle(server)
    statements(conn)[h] = Statement(h)
    version = cfg.get("version", 1)
    rows = [h] if version is None else [h, version]
    return vqxwire.xreply(intgrid(rows))


@handles_type(25, 30)
def newstmt(server, conn, arg, extra, data):
    if sqlconfig(server).get("notype30"):
        return -1000, b""
    if data != b"\x01":
        return BAD_GRID, b""
    return reply_new(server, conn)


@handles_type(24, 0)
def openstmt(server, conn, arg, extra, data):
    return reply_new(server, conn)


def withstatement(fn):
    """Looks up the statement of the request's argument and decodes the
    request's grid (None for a request without data)."""
    def handler(server, conn, arg, extra, data):
        st = lookup(conn, arg)
        if st is None:
            return BAD_HANDLE, b""
        cols = None
        if data:
            decoded = decode(data)
            if decoded is None:
                return BAD_GRID, b""
            st.version, cols = decoded
        return fn(server, conn, st, extra, cols)
    return handler


@handles_type(25, 1)
@withstatement
def prepare(server, conn, st, extra, cols):
    if cols is None or len(cols) != 1 or cols[0]["type"] != 1:
        return BAD_GRID, b""
    st.reset()
    texts = [vqxwire.grid_cell(cols[0], c) for c in cols[0]["cells"]]
    st.rowlengths = [len(t) for t in texts]
    st.text = "".join(texts)
    fixture = sqlconfig(server).get("statements", {}).get(st.text)
    if fixture is None:
        st.error = "unknown statement"
        return UNKNOWN_TEXT, b""
    if "error" in fixture:
        code, st.error = fixture["error"]
        return code, b""
    st.fixture = fixture
    return vqxwire.xreply(grid(fixture.get("columns", []), []))


def resultrows(st):
    f = st.fixture
    cols = f.get("columns", [])
    if "series" in f:
        rows = [[seriesvalue(c, i) for c in cols] for i in range(int(f["series"]))]
    else:
        rows = [list(r) for r in f.get("rows", [])]
    if "match" in f:
        column, param = f["match"]
        want = st.params[param] if param < len(st.params) else None
        rows = [r for r in rows if r[column] == want]
    return rows


@handles_type(27, 2)
@withstatement
def execute(server, conn, st, extra, cols):
    if st.fixture is None:
        return NOT_PREPARED, b""
    st.params = []
    for c in cols or []:
        st.params.append(vqxwire.grid_cell(c, c["cells"][0]) if c["cells"] else None)
    st.executions += 1
    st.result = resultrows(st)
    return 0, b""


@handles_type(24, 3)
@withstatement
def fetch(server, conn, st, extra, cols):
    if st.result is None:
        return NOT_EXECUTED, b""
    size = int(st.fixture.get("blocksize", 100))
    blocks = max(1, (len(st.result) + size - 1) // size)
    if extra < 0 or extra >= blocks:
        return BAD_BLOCK, b""
    rows = st.result[extra * size:(extra + 1) * size]
    return vqxwire.xreply(grid(st.fixture.get("columns", []), rows), blocks)


@handles_type(27, 4)
@withstatement
def free(server, conn, st, extra, cols):
    del statements(conn)[st.handle]
    return 0, b""


@handles_type(24, 5)
@withstatement
def info(server, conn, st, extra, cols):
    cfg = sqlconfig(server)
    counters = list(cfg.get("counters", range(16)))[:16]
    i16, i17, i19, i20, i21 = cfg.get("info", [16, 17, 19, 20, 21])
    total = len(st.result) if st.result is not None else 0
    return vqxwire.xreply(intgrid(counters + [i16, i17, total, i19, i20, i21]))


@handles_type(24, 6)
@withstatement
def error(server, conn, st, extra, cols):
    return vqxwire.xreply(grid([{"name": "", "type": 1, "size": 80}], [[st.error]]))


def setting(server, st, name, cols):
    """Time step and time-out: an empty grid asks, a grid of int columns
    sets (the time-out with the client's clock in its second column)."""
    if cols:
        values = [vqxwire.grid_cell(c, c["cells"][0]) for c in cols if c["cells"]]
        setattr(st, name, values[0])
        if name == "timeout" and len(values) > 1:
            st.clienttime = values[1]
    value = getattr(st, name)
    if value is None:
        value = sqlconfig(server).get(name, 0)
    return vqxwire.xreply(intgrid([value]))


@handles_type(25, 7)
@withstatement
def timestep(server, conn, st, extra, cols):
    return setting(server, st, "timestep", cols)


@handles_type(25, 18)
@withstatement
def timeout(server, conn, st, extra, cols):
    return setting(server, st, "timeout", cols)


@handles_type(27, 8)
@withstatement
def cleardata(server, conn, st, extra, cols):
    st.clear()
    return 0, b""


@handles_type(27, 9)
@withstatement
def clearstmt(server, conn, st, extra, cols):
    st.reset()
    return 0, b""


@handles_type(24, 10)
@withstatement
def describeparams(server, conn, st, extra, cols):
    if st.fixture is None:
        return NOT_PREPARED, b""
    return vqxwire.xreply(grid(st.fixture.get("params", []), []))


@handles_type(27, 12)
@withstatement
def options(server, conn, st, extra, cols):
    if not cols or not cols[0]["cells"]:
        return BAD_GRID, b""
    st.options = vqxwire.grid_cell(cols[0], cols[0]["cells"][0])
    return 0, b""


@handles_type(24, 17)
@withstatement
def tagsize(server, conn, st, extra, cols):
    return vqxwire.xreply(intgrid([sqlconfig(server).get("tagsize", 80)]))


@handles_type(24, STATE)
@withstatement
def state(server, conn, st, extra, cols):
    """For tests: the statement as the server holds it, one row of text,
    row lengths, parameters (as text, joined by "|"), executions, options,
    time-out, client time and the version of the last grid received."""
    def num(v):
        return -1 if v is None else int(v)
    cols = [{"name": "text", "type": 1, "size": 1024}, {"name": "rows", "type": 1, "size": 256},
            {"name": "params", "type": 1, "size": 1024}, {"name": "executions", "type": 2, "size": 4},
            {"name": "options", "type": 2, "size": 4}, {"name": "timeout", "type": 2, "size": 4},
            {"name": "clienttime", "type": 2, "size": 4}, {"name": "version", "type": 2, "size": 4}]
    row = [st.text or "", ",".join(str(n) for n in st.rowlengths), "|".join(str(p) for p in st.params),
           st.executions, num(st.options), num(st.timeout), num(st.clienttime), num(st.version)]
    return vqxwire.xreply(grid(cols, [row]))
