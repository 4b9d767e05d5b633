"""The archive of the loopback test server and its archive requests.

Written from the server's side of the protocol: the typed archive call
(function code 15 with code-16 continuations, replies spread over several
messages) and the single-value archive put (code 20). Nothing here comes
from the client's code. README.md describes the rules; handlers/archive.py
registers the codes.
"""

import math
import struct

from vqwire import vax_bytes as float_to_vax, vax_value as vax_to_float

MAXTOTAL = 1024000
FIRSTDATA = 4030        # data bytes in the first message (62-byte header)
CONTDATA = 4092         # data bytes in each continuation message
HEADER = 62

# Per-item state for "no data at this time" and for values a filter removed.
NODATA = -248
FILTERED = -255

# Argument kinds by archive type: 0 bytes, 1 int32 array, 2 real array.
KINDS = {}
for _t in range(0, 6):
    KINDS[_t] = (1, 1, 1, 2, 1, 1)
KINDS[6] = (1, 1, 1, 1)
for _t in range(7, 13):
    KINDS[_t] = (1, 1, 1, 2, 1, 0, 1)
KINDS[13] = (1, 1, 2, 1, 0, 1)
KINDS[14] = (1, 1, 1, 0, 1, 1)
KINDS[15] = (1, 1, 0, 1, 1, 1)
for _t in (16, 17, 18, 19, 20, 22, 23):
    KINDS[_t] = (1, 1, 1, 2, 2, 1)
KINDS[21] = (1, 1, 1, 1, 2, 1, 1)

# Position of the time array that a time-range client shortens to 8 bytes.
RANGEPOS = {1: 2, 2: 2, 3: 2, 7: 2, 8: 2, 9: 2, 10: 2, 11: 2, 13: 1, 21: 3}

SUMMARYCODE = {16: 0, 17: 1, 18: 2, 19: 3, 20: 4, 22: 5, 23: 6}


def f32(v):
    """Round to the nearest IEEE single, as the client will hold it."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


# ------------------------------------------------------------- the archive

class ArchiveStore:
    """Archived events per point: lists of [time, value, status] in time
    order. Over a point database the lists are the points' own "archive"
    entries, so that the fixture's archives are served and puts stay with
    their points."""

    def __init__(self, db=None, clock=None):
        self.events = {}     # point number -> list of [time, value, status]
        self.tags = {}       # upper-case tag -> point number
        self.clock = clock   # callable giving the server's VQ time
        self.db = db
        if db is not None:
            for number, p in db.points.items():
                ev = p.setdefault("archive", [])
                gen = p.get("archiveseries")
                if gen:
                    # A long regular series: time start + i x step, value i x scale.
                    ev.extend([int(gen["start"]) + i * int(gen["step"]), i * float(gen.get("scale", 1.0)), 0]
                              for i in range(int(gen["count"])))
                self.takearchive(number, p)

    def takearchive(self, number, p):
        """A point's fixture entry "archive" becomes its archive (the list
        itself, put in time order, so that the entry shows what is archived
        later)."""
        ev = p.setdefault("archive", [])
        ev[:] = sorted(([int(e[0]), f32(float(e[1])), int(e[2])] for e in ev), key=lambda e: e[0])
        self.events[number] = ev
        self.tags[p["tag"].strip().upper()] = number

    def addpoint(self, number, tag=None, archive=()):
        self.events.setdefault(number, [])
        if tag:
            self.tags[tag.strip().upper()] = number
        for t, v, s in archive:
            self.insert(number, int(t), f32(float(v)), int(s))

    def insert(self, point, t, v, s):
        ev = self.events.setdefault(point, [])
        i = len(ev)
        while i > 0 and ev[i - 1][0] > t:
            i -= 1
        ev.insert(i, [t, v, s])

    def received(self, point, t, value, status):
        """A value the server received for a point (a put snapshot) joins its
        archive at its time (0: now), after the events already there at that
        time: the archive keeps every value written to the point. A point
        added to the database after the store was made gets its archive here."""
        if point not in self.events and self.db is not None and self.db.get(point) is not None:
            self.events[point] = self.db.get(point).setdefault("archive", [])
        self.insert(point, int(t) or self.now(), f32(float(value)), int(status))

    def find(self, point, t):
        for i, e in enumerate(self.events.get(point, [])):
            if e[0] == t:
                return i
        return -1

    def known(self, point):
        return point in self.events

    def now(self):
        return int(self.clock()) if self.clock else 0

    # --- single put, replace and delete (code 20)
    def put(self, op, point, value, status, t):
        if not self.known(point):
            return -1
        if t == 0:
            t = self.now()
        if t < 0:
            return -8
        i = self.find(point, t)
        ev = self.events[point]
        if op == 0:
            if i >= 0:
                return -109
            self.insert(point, t, value, status)
        elif op == 3:
            if i >= 0:
                ev[i][1], ev[i][2] = value, status
            else:
                self.insert(point, t, value, status)
        elif op == 1:
            if i < 0:
                return -11075
            ev[i][1], ev[i][2] = value, status
        elif op == 2:
            if i < 0:
                return -11073
            del ev[i]
        else:
            return -11061
        return 0

    # --- values at a time
    def before(self, point, t):
        """The last event at or before t, or None."""
        last = None
        for e in self.events.get(point, []):
            if e[0] <= t:
                last = e
            else:
                break
        return last

    def after(self, point, t):
        for e in self.events.get(point, []):
            if e[0] >= t:
                return e
        return None

    def stepvalue(self, point, t):
        """(value, status) holding from the last event at or before t."""
        e = self.before(point, t)
        if e is None:
            return 0.0, NODATA
        return e[1], e[2]

    def interpvalue(self, point, t):
        """(value, status) interpolated linearly between the events around t.

        A state (non-zero status) or the last event holds until the next
        event; before the first event there is no data."""
        e0 = self.before(point, t)
        if e0 is None:
            return 0.0, NODATA
        if e0[0] == t or e0[2] != 0:
            return e0[1], e0[2]
        e1 = self.after(point, t)
        if e1 is None:
            return e0[1], e0[2]
        if e1[2] != 0:
            return e0[1], e0[2]
        frac = (t - e0[0]) / float(e1[0] - e0[0])
        return f32(e0[1] + (e1[1] - e0[1]) * frac), 0

    def inrange(self, point, start, end):
        lo, hi = min(start, end), max(start, end)
        return [e for e in self.events.get(point, []) if lo <= e[0] <= hi]


def serverstore(server):
    """The server's one archive, over its point database: made on first use."""
    store = getattr(server, "arcstore", None)
    if store is None:
        store = server.arcstore = ArchiveStore(server.db, server.servertime)
    return store


def spaced(start, end, n):
    """n times evenly spaced from start to end, both included."""
    if n == 1:
        return [start]
    return [start + (end - start) * i // (n - 1) for i in range(n)]


# ---------------------------------------------------------- the expressions

class ExprError(Exception):
    def __init__(self, code):
        Exception.__init__(self, code)
        self.code = code


class Expr:
    """A small expression language for filters, calculations and time
    filters: numbers, 'TAG' (a point's value at the time), the word value
    (the filtered point's own value), + - * / ( ) and one comparison
    (< <= > >= = <> !=). A comparison is 1.0 or 0.0. An expression that
    begins with a comparison operator compares the point's own value."""

    OPS = ("<=", ">=", "<>", "!=", "<", ">", "=")

    def __init__(self, text, store):
        self.store = store
        self.toks = self.lex(text)
        self.pos = 0
        if not self.toks:
            raise ExprError(-814)
        if self.toks[0][0] == "op":
            self.toks.insert(0, ("value", None))
        self.tree = self.comparison()
        if self.pos != len(self.toks):
            raise ExprError(-817)

    def lex(self, text):
        toks, i = [], 0
        while i < len(text):
            c = text[i]
            if c.isspace():
                i += 1
            elif c.isdigit() or c == ".":
                j = i
                while j < len(text) and (text[j].isdigit() or text[j] in ".eE"):
                    j += 1
                try:
                    toks.append(("num", float(text[i:j])))
                except ValueError:
                    raise ExprError(-802)
                i = j
            elif c == "'":
                j = text.find("'", i + 1)
                if j < 0:
                    raise ExprError(-817)
                tag = text[i + 1:j].strip().upper()
                if tag not in self.store.tags:
                    raise ExprError(-5)
                toks.append(("tag", self.store.tags[tag]))
                i = j + 1
            elif text[i:i + 5].lower() == "value":
                toks.append(("value", None))
                i += 5
            elif text[i:i + 2] in self.OPS:
                toks.append(("op", text[i:i + 2]))
                i += 2
            elif c in "<>=":
                toks.append(("op", c))
                i += 1
            elif c in "+-*/()":
                toks.append((c, None))
                i += 1
            else:
                raise ExprError(-806)
        return toks

    def peek(self):
        return self.toks[self.pos][0] if self.pos < len(self.toks) else None

    def take(self):
        t = self.toks[self.pos]
        self.pos += 1
        return t

    def comparison(self):
        left = self.sum()
        if self.peek() == "op":
            op = self.take()[1]
            return ("cmp", op, left, self.sum())
        return left

    def sum(self):
        node = self.term()
        while self.peek() in ("+", "-"):
            op = self.take()[0]
            node = (op, node, self.term())
        return node

    def term(self):
        node = self.factor()
        while self.peek() in ("*", "/"):
            op = self.take()[0]
            node = (op, node, self.factor())
        return node

    def factor(self):
        k = self.peek()
        if k is None:
            raise ExprError(-817)
        if k == "-":
            self.take()
            return ("neg", self.factor())
        if k == "(":
            self.take()
            if self.peek() == ")":
                raise ExprError(-811)
            node = self.comparison()
            if self.peek() != ")":
                raise ExprError(-809)
            self.take()
            return node
        if k in ("num", "tag", "value"):
            return self.take()
        raise ExprError(-816)

    def usesvalue(self, node=None):
        node = self.tree if node is None else node
        if node[0] == "value":
            return True
        return any(isinstance(c, tuple) and self.usesvalue(c) for c in node[1:])

    def evaluate(self, t, own=None, step=False):
        """The expression's value at time t; None when an operand has no good
        value there (no data, a state) or on a division by zero."""
        return self.ev(self.tree, t, own, step)

    def ev(self, n, t, own, step):
        k = n[0]
        if k == "num":
            return n[1]
        if k == "value":
            return own
        if k == "tag":
            v, s = (self.store.stepvalue(n[1], t) if step
                    else self.store.interpvalue(n[1], t))
            return v if s == 0 else None
        if k == "neg":
            a = self.ev(n[1], t, own, step)
            return None if a is None else -a
        if k == "cmp":
            a = self.ev(n[2], t, own, step)
            b = self.ev(n[3], t, own, step)
            if a is None or b is None:
                return None
            op = n[1]
            r = {"<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b,
                 "=": a == b, "<>": a != b, "!=": a != b}[op]
            return 1.0 if r else 0.0
        a = self.ev(n[1], t, own, step)
        b = self.ev(n[2], t, own, step)
        if a is None or b is None:
            return None
        if k == "+":
            return a + b
        if k == "-":
            return a - b
        if k == "*":
            return a * b
        if b == 0:
            return None
        return a / b


# ----------------------------------------------------------- the archive call

class ArchiveCall:
    """One decoded archive call: its arguments as byte arrays."""

    def __init__(self, typ, nargs, total, flags, offsets, data):
        self.type, self.nargs, self.total = typ, nargs, total
        self.flags, self.offsets, self.data = flags, offsets, data


def le32(b, off=0):
    return struct.unpack_from("<i", b, off)[0]


class ArchiveSession:
    """Per-connection state of the archive requests.

    handle(code, payload) gives the list of reply messages (code, payload)
    to send, [] while a call still waits for continuation messages, or None
    for codes this unit does not serve."""

    def __init__(self, store, rangeserver=lambda: False, unflagged=lambda: ()):
        self.store = store
        self.rangeserver = rangeserver
        # Positions whose reply flag byte is 0 in the next reply (their data
        # still in it), asked for once per call.
        self.unflagged = unflagged
        self.pending = None      # [header fields, bytearray data] while incomplete
        self.calls = []          # decoded calls, for tests

    def handle(self, code, payload):
        if code == 20:
            return [self.putvalue(payload)]
        if code == 15:
            return self.begin(payload)
        if code == 16:
            return self.cont(payload)
        return None

    # --- code 20
    def putvalue(self, p):
        if len(p) != 20:
            return (-992, b"")
        op, point = struct.unpack_from("<ii", p, 0)
        value = f32(vax_to_float(p[8:12]))
        status, t = struct.unpack_from("<ii", p, 12)
        return (0, struct.pack("<i", self.store.put(op, point, value, status, t)))

    # --- code 15 and 16
    def begin(self, p):
        self.pending = None
        if len(p) < HEADER:
            return [(-992, b"")]
        typ, nargs, total = struct.unpack_from("<iii", p, 0)
        flags = list(p[12:22])
        offsets = list(struct.unpack_from("<10i", p, 22))
        if total < 0 or total > MAXTOTAL or not 1 <= nargs <= 10:
            return [(-992, b"")]
        data = bytearray(p[HEADER:HEADER + min(total, FIRSTDATA)])
        self.pending = (typ, nargs, total, flags, offsets, data)
        return self.complete()

    def cont(self, p):
        if self.pending is None:
            return [(-995, b"")]
        self.pending[5].extend(p)
        return self.complete()

    def complete(self):
        typ, nargs, total, flags, offsets, data = self.pending
        if len(data) < total:
            return []
        self.pending = None
        call = ArchiveCall(typ, nargs, total, flags, offsets, bytes(data[:total]))
        self.calls.append(call)
        return self.answer(call)

    def answer(self, call):
        kinds = KINDS.get(call.type)
        if kinds is None or call.nargs != len(kinds):
            return [(-11909, b"")]
        # The arguments' bytes as the client laid them out.
        args = []
        for i in range(call.nargs):
            o = call.offsets[i]
            end = call.offsets[i + 1] if i + 1 < call.nargs else call.total
            if o < 0 or end < o or end > call.total:
                return [(-992, b"")]
            args.append(bytearray(call.data[o:end]))
        shortened = self.rangeserver() and call.type in RANGEPOS
        comp = Compute(self.store, call.type, kinds, args, shortened)
        try:
            out = comp.run()
        except ExprError as e:
            out = comp.failed(e.code)
        return self.reply(call, kinds, out, set(self.unflagged()))

    def reply(self, call, kinds, out, unflagged=()):
        """Reply messages: the areas the client marked with flag 1, in
        argument order, each at the client's size; the rest carry flag 0.
        The positions in unflagged carry flag 0 and their data all the same."""
        flags, offsets, data = [0] * 10, [0] * 10, bytearray()
        for i in range(call.nargs):
            offsets[i] = len(data)
            if call.flags[i] == 1:
                flags[i] = 0 if i in unflagged else 1
                data += out[i]
        total = len(data)
        head = struct.pack("<iii", call.type, call.nargs, total)
        head += bytes(flags) + struct.pack("<10i", *offsets)
        msgs = [(0, head + bytes(data[:FIRSTDATA]))]
        pos = FIRSTDATA
        while pos < total:
            msgs.append((0, bytes(data[pos:pos + CONTDATA])))
            pos += CONTDATA
        return msgs


class Compute:
    """Runs one archive type on decoded arguments and gives every
    argument's reply bytes at the size the client's area has."""

    def __init__(self, store, typ, kinds, args, shortened):
        self.store, self.type, self.kinds = store, typ, kinds
        self.args, self.shortened = args, shortened

    # argument access
    def i32(self, i):
        a = self.args[i]
        return le32(a) if len(a) >= 4 else 0

    def ints(self, i):
        a = self.args[i]
        return [le32(a, k) for k in range(0, len(a) - len(a) % 4, 4)]

    def text(self, i):
        return self.args[i].decode("latin-1")

    @staticmethod
    def packints(vals, size):
        b = b"".join(struct.pack("<i", int(v)) for v in vals)
        return (b + b"\0" * size)[:size]

    @staticmethod
    def packreals(vals, size):
        b = b"".join(float_to_vax(v) for v in vals)
        return (b + b"\0" * size)[:size]

    def failed(self, code):
        """Every area as received, the status argument set to code."""
        return self.result(code)

    def run(self):
        t = self.type
        if t == 0:
            return self.value()
        if t in (1, 2, 7, 8, 9, 10):
            return self.compressed()
        if t in (3, 11):
            return self.interpolated()
        if t in (4, 5, 12):
            return self.timed()
        if t == 6:
            return self.pan()
        if t == 13:
            return self.calculation()
        if t == 15:
            return self.timefilter()
        if t in SUMMARYCODE:
            return self.summary()
        if t == 21:
            return self.plot()
        raise ExprError(-11909)

    def result(self, status, **areas):
        """The reply areas: those given, the others as received, each at the
        size of the client's area."""
        out = [bytes(a) for a in self.args]
        for k, v in areas.items():
            out[int(k[1:])] = v
        out[-1] = struct.pack("<i", status)
        if self.shortened:
            p = RANGEPOS[self.type]
            size = 4 * max(self.i32(p - 1), 0)
            for k in (p, p + 1, p + 2):
                out[k] = (out[k] + b"\0" * size)[:size]
        return out

    # reads of one array call: (point, count index, times index)
    def range_args(self, cpos, tpos):
        count = self.i32(cpos)
        times = self.ints(tpos)
        if count < 1:
            raise ExprError(-113)
        if self.shortened:
            if len(times) < 2:
                raise ExprError(-992)
            start, end = times[0], times[1]
        else:
            if count > len(times):
                raise ExprError(-113)
            start, end = times[0], times[count - 1]
        return count, times, start, end

    def arrays(self, cpos, tpos, count, times, values, statuses, newcount, status):
        s = [len(a) for a in self.args]
        if self.shortened:
            s[tpos] = s[tpos + 1] = s[tpos + 2] = 4 * count
        return self.result(
            status,
            **{"a%d" % cpos: struct.pack("<i", newcount),
               "a%d" % tpos: self.packints(times, s[tpos]),
               "a%d" % (tpos + 1): self.packreals(values, s[tpos + 1]),
               "a%d" % (tpos + 2): self.packints(statuses, s[tpos + 2])})

    def point(self, i=0):
        p = self.i32(i)
        if not self.store.known(p):
            raise ExprError(-1)
        return p

    def value(self):
        p = self.point()
        t, mode = self.i32(1), self.i32(2)
        if t <= 0:
            raise ExprError(-105)
        if mode == 1:
            e = self.store.before(p, t)
        elif mode == 2:
            e = self.store.after(p, t)
        elif mode == 3:
            v, s = self.store.interpvalue(p, t)
            e = None if s == NODATA else [t, v, s]
        else:
            raise ExprError(-1)
        if e is None:
            return self.result(-103)
        return self.result(0, a1=struct.pack("<i", e[0]), a3=float_to_vax(e[1]),
                           a4=struct.pack("<i", e[2]))

    def filterexpr(self, pos):
        text = self.text(pos)
        if not text.strip():
            return None
        return Expr(text, self.store)

    @staticmethod
    def passes(expr, t, own):
        """A value passes a filter when the expression is true for it; a
        state (own None) fails an expression that reads the value."""
        return expr is None or expr.evaluate(t, own) == 1.0

    def compressed(self):
        p = self.point()
        count, times, start, end = self.range_args(1, 2)
        t = self.type
        if start <= 0:
            raise ExprError(-105)
        reverse = t in (2, 9, 10)
        expr = self.filterexpr(5) if t >= 7 else None
        mark = t in (8, 10)
        evs = self.store.inrange(p, start, end)
        if reverse:
            evs = list(reversed(evs))
        picked, inrun = [], False
        for e in evs:
            own = e[1] if e[2] == 0 else None
            if self.passes(expr, e[0], own):
                picked.append((e[0], e[1], e[2]))
                inrun = False
            elif mark and not inrun:
                picked.append((e[0], 0.0, FILTERED))
                inrun = True
        if not picked:
            return self.result(-103, a1=struct.pack("<i", 0))
        picked = picked[:count]
        return self.arrays(1, 2, count, [e[0] for e in picked], [e[1] for e in picked],
                           [e[2] for e in picked], len(picked), 0)

    def sample(self, p, ts, expr, interp=True):
        vals, stats = [], []
        for t in ts:
            v, s = self.store.interpvalue(p, t) if interp else self.store.stepvalue(p, t)
            if s == 0 and expr is not None and not self.passes(expr, t, v):
                v, s = 0.0, FILTERED
            vals.append(v)
            stats.append(s)
        return vals, stats

    def interpolated(self):
        p = self.point()
        count, times, start, end = self.range_args(1, 2)
        if start <= 0:
            raise ExprError(-105)
        expr = self.filterexpr(5) if self.type == 11 else None
        ts = spaced(start, end, count)
        vals, stats = self.sample(p, ts, expr)
        return self.arrays(1, 2, count, ts, vals, stats, count, 0)

    def timed(self):
        p = self.point()
        count, times, start, _ = self.range_args(1, 2)
        ts = times[:count]
        if min(ts) <= 0:
            raise ExprError(-105)
        expr = self.filterexpr(5) if self.type == 12 else None
        vals, stats = self.sample(p, ts, expr, interp=self.type != 5)
        return self.arrays(1, 2, count, ts, vals, stats, count, 0)

    def pan(self):
        p = self.point()
        count, t = self.i32(1), self.i32(2)
        if t <= 0:
            raise ExprError(-105)
        evs = self.store.events[p]
        moved = 0
        if count > 0:
            later = [e for e in evs if e[0] > t]
            moved = min(count, len(later))
            if moved:
                t = later[moved - 1][0]
        elif count < 0:
            earlier = [e for e in evs if e[0] < t]
            moved = min(-count, len(earlier))
            if moved:
                t = earlier[len(earlier) - moved][0]
            moved = -moved
        return self.result(0, a1=struct.pack("<i", moved), a2=struct.pack("<i", t))

    def calculation(self):
        count, times, start, end = self.range_args(0, 1)
        if start <= 0:
            raise ExprError(-105)
        expr = Expr(self.text(4), self.store)
        if expr.usesvalue():
            raise ExprError(-805)
        ts = spaced(start, end, count)
        vals, stats = [], []
        for t in ts:
            v = expr.evaluate(t)
            if v is None or math.isinf(v) or math.isnan(v):
                vals.append(0.0)
                stats.append(NODATA)
            else:
                vals.append(v)
                stats.append(0)
        return self.arrays(0, 1, count, ts, vals, stats, count, 0)

    def changes(self, expr, start, end):
        """Times in [start, end) at which a point of the expression changes."""
        pts = set()

        def walk(n):
            if n[0] == "tag":
                pts.add(n[1])
            for c in n[1:]:
                if isinstance(c, tuple):
                    walk(c)
        walk(expr.tree)
        ts = {start}
        for p in pts:
            for e in self.store.events.get(p, []):
                if start < e[0] < end:
                    ts.add(e[0])
        return sorted(ts)

    def timefilter(self):
        start, end = self.i32(0), self.i32(1)
        if start <= 0 or end <= start:
            raise ExprError(-105)
        expr = Expr(self.text(2), self.store)
        if expr.usesvalue():
            raise ExprError(-805)
        ts = self.changes(expr, start, end) + [end]
        true, known = 0, 0
        for a, b in zip(ts, ts[1:]):
            v = expr.evaluate(a, step=True)
            if v is not None:
                known += b - a
                if v != 0.0:
                    true += b - a
        return self.result(0, a3=struct.pack("<i", true), a4=struct.pack("<i", known))

    def summary(self):
        p = self.point()
        start, end = self.i32(1), self.i32(2)
        if start <= 0 or end <= start:
            raise ExprError(-105)
        code = SUMMARYCODE[self.type]
        # Step segments of the point's value over [start, end).
        evs = self.store.events[p]
        cuts = sorted({start, end} | {e[0] for e in evs if start < e[0] < end})
        segs = []
        for a, b in zip(cuts, cuts[1:]):
            v, s = self.store.stepvalue(p, a)
            if s == 0:
                segs.append((v, b - a))
        good = sum(d for _, d in segs)
        pctgood = 100.0 * good / (end - start)
        events = [e[1] for e in evs if start <= e[0] <= end and e[2] == 0]
        if code == 6:
            if not events:
                raise ExprError(-11057)
            first, second = sum(events) / len(events), float(len(events))
        else:
            if not segs:
                raise ExprError(-11057)
            avg = sum(v * d for v, d in segs) / good
            if code == 0:
                first, second = sum(v * d for v, d in segs) / 86400.0, pctgood
            elif code == 1:
                first, second = min(v for v, _ in segs), pctgood
            elif code == 2:
                first, second = max(v for v, _ in segs), pctgood
            elif code == 3:
                var = sum((v - avg) ** 2 * d for v, d in segs) / good
                first, second = math.sqrt(var), avg
            elif code == 4:
                first = max(v for v, _ in segs) - min(v for v, _ in segs)
                second = pctgood
            else:
                first, second = avg, pctgood
        return self.result(0, a3=float_to_vax(first), a4=float_to_vax(second))

    def plot(self):
        p = self.point()
        intervals = self.i32(1)
        count, times, start, end = self.range_args(2, 3)
        if start <= 0 or end <= start:
            raise ExprError(-105)
        if intervals < 1:
            raise ExprError(-11048)
        evs = self.store.inrange(p, start, end)
        picked = []
        bounds = spaced(start, end, intervals + 1)
        for k in range(intervals):
            lo, hi = bounds[k], bounds[k + 1]
            last = k == intervals - 1
            group = [e for e in evs if lo <= e[0] < hi or (last and e[0] == hi)]
            if not group:
                continue
            # First, lowest, highest and last value of the interval, in time
            # order, each once.
            keep = {0, len(group) - 1}
            good = [j for j, e in enumerate(group) if e[2] == 0]
            if good:
                keep.add(min(good, key=lambda j: group[j][1]))
                keep.add(max(good, key=lambda j: group[j][1]))
            picked.extend(group[j] for j in sorted(keep))
        if not picked:
            return self.result(-103, a2=struct.pack("<i", 0))
        picked = picked[:count]
        return self.arrays(2, 3, count, [e[0] for e in picked], [e[1] for e in picked],
                           [e[2] for e in picked], len(picked), 0)
