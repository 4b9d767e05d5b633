"""The server's side of the extended protocol's framing and stream forms.

Written from the server's point of view, independent of the client's code.

Requests: code 24 carries int32 type, argument, extra (little-endian) and no
data; codes 25 and 27 carry int32 type, argument, total data length, extra,
then the data, which continues in code-28 messages until the total is
reached. A data reply's first message (code 0) holds int32 total length and
int32 extra (little-endian), then data; the rest follows in code-28 messages.
Data is made of big-endian stream forms.
"""

import struct

import vqwire

FIRSTDATA = vqwire.MAXPAYLOAD - 8  # data bytes in a reply's first message


def xreply(data, extra=0, midcode=28):
    """The messages of a data reply: (status, payload) pairs, every one but
    the last exactly 4096 bytes long. midcode replaces the code of the
    continuation messages (to send a wrong one)."""
    data = bytes(data)
    msgs = [(0, struct.pack("<ii", len(data), extra) + data[:FIRSTDATA])]
    rest = data[FIRSTDATA:]
    while rest:
        msgs.append((midcode, rest[:vqwire.MAXPAYLOAD]))
        rest = rest[vqwire.MAXPAYLOAD:]
    return msgs


class Reader:
    """Big-endian stream forms read from request data."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("stream form runs past the data")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def int32(self):
        return struct.unpack(">i", self.take(4))[0]

    def string(self):
        """A counted string: one byte below 0x40, two bytes (0x80 | high) for
        up to 16127 bytes, 0xBF and a uint32 beyond."""
        first = self.take(1)[0]
        if first & 0x40:
            raise ValueError("bad string prefix %02x" % first)
        if first == 0xBF:
            n = struct.unpack(">I", self.take(4))[0]
        elif first & 0x80:
            n = (first & 0x3F) * 256 + self.take(1)[0]
        else:
            n = first
        return self.take(n)


def unscramble(data):
    """Undoes the client's password transform: drop the marker 0x5A; with n
    the remaining length, rotation r = n % 7 + 1 and factor f = (n*37+11) %
    256, byte i = rotr8(byte XOR ((i+1) % 256 * f) & 0xFF, r); reverse."""
    data = bytes(data)
    if not data or data[-1] != 0x5A:
        return None
    body = data[:-1]
    n = len(body)
    r = n % 7 + 1
    f = (n * 37 + 11) % 256
    out = bytearray()
    for i, b in enumerate(body):
        b ^= (((i + 1) % 256) * f) & 0xFF
        b = ((b >> r) | (b << (8 - r))) & 0xFF
        out.append(b)
    return bytes(reversed(out))


# ---- events ---------------------------------------------------------------

GOOD = 0x80000000  # the stream form of a good status word


def timestamp(seconds):
    """8 bytes: int32 whole seconds, uint32 fraction x 2^32."""
    whole = int(seconds // 1)
    frac = int(round((seconds - whole) * 65536)) << 16
    return struct.pack(">iI", whole, frac & 0xFFFFFFFF)


def statusword(code=0, set=0, a=False, q=False, s=False):
    """The stream form of a value's status word: bit 31 always, 30 S,
    16-29 the set, 15 Q, 14 A, 0-13 the code."""
    return (0x80000000 | (0x40000000 if s else 0) | ((int(set) & 0x3FFF) << 16) | (0x8000 if q else 0) |
            (0x4000 if a else 0) | (int(code) & 0x3FFF))


def value(kind, v, status=None):
    """A typed value: type byte, status word, payload. status is a
    statusword() (good when None)."""
    st = GOOD if status is None else status
    if kind == "null":
        return b"\x00"
    if kind == "i16":
        return struct.pack(">BIhI", 6, st, int(v), int(v) & 0xFFFF)
    if kind == "i32":
        return struct.pack(">BIi", 8, st, int(v))
    if kind == "f16":
        return struct.pack(">BIf", 11, st, float(v))
    if kind == "f32":
        return struct.pack(">BIf", 12, st, float(v))
    if kind == "f64":
        return struct.pack(">BId", 13, st, float(v))
    if kind == "vq2":
        return struct.pack(">BIif", 14, st, int(v[1]), float(v[0]))
    if kind == "digital":
        return struct.pack(">BI", 101, st)
    if kind == "blob":
        b = bytes.fromhex(v)
        return struct.pack(">BII", 102, st, len(b)) + b
    if kind == "ts":
        return struct.pack(">BId", 104, st, float(v))
    if kind == "str":
        b = v.encode("latin-1")
        return struct.pack(">BII", 105, st, len(b)) + b
    if kind == "badtype":
        return b"\x63"  # 99 is no value type
    raise ValueError("unknown value kind %s" % kind)


def event(seconds, kind, v, status=None):
    return timestamp(seconds) + value(kind, v, status)


def ptevent(point, seconds, kind, v, status=None):
    return struct.pack(">i", point) + event(seconds, kind, v, status)


def readtimestamp(b):
    """Seconds of the 8-byte form (int32 whole seconds, uint32 fraction)."""
    whole, frac = struct.unpack(">iI", b[:8])
    return whole + frac / 4294967296.0


# ---- grids -------------------------------------------------------------------
# A grid's stream form: version byte, int32 column count, then per column a
# one-byte name length, the name, int32 type, int32 cell size and int32 row
# count, then the rows' cells (size bytes each, big-endian numbers).

GRIDCELL = {(2, 1): ">b", (2, 2): ">h", (2, 4): ">i", (5, 4): ">i", (3, 4): ">f", (3, 8): ">d",
            (4, 4): ">i", (4, 8): ">d"}


def grid_decode(data):
    """(version, columns) of a grid; each column a dict of name, type, size
    and cells (raw bytes). ValueError for bytes that are not one grid."""
    r = Reader(data)
    version = r.take(1)[0]
    if version > 1:
        raise ValueError("grid version %d" % version)
    cols = []
    for _ in range(r.int32()):
        name = r.take(r.take(1)[0]).decode("latin-1")
        dtype, size, rows = r.int32(), r.int32(), r.int32()
        if dtype != 1 and (dtype, size) not in GRIDCELL:
            raise ValueError("column type %d size %d" % (dtype, size))
        cols.append({"name": name, "type": dtype, "size": size, "cells": [r.take(size) for _ in range(rows)]})
    if r.pos != len(r.data):
        raise ValueError("bytes after the grid")
    return version, cols


def grid_cell(col, raw):
    """A cell's value: text for strings (up to the first NUL), else the number."""
    if col["type"] == 1:
        return raw.split(b"\0", 1)[0].decode("latin-1")
    return struct.unpack(GRIDCELL[(col["type"], col["size"])], raw)[0]


def grid_encode(version, cols):
    out = struct.pack(">Bi", version, len(cols))
    for c in cols:
        name = c["name"].encode("latin-1")
        out += struct.pack(">B", len(name)) + name + struct.pack(">iii", c["type"], c["size"], len(c["cells"]))
        out += b"".join(c["cells"])
    return out
