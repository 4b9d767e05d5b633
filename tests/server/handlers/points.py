"""Point requests: point record (3), next point of a source (4), find a tag
(7), digital-state and unit texts (17), wildcard search (18)."""

import fnmatch
import struct

from handlers import handles

NOT_FOUND = -5


@handles(3)
def pointrecord(server, conn, payload):
    (number,) = struct.unpack("<i", payload[:4])
    if server.db.get(number) is None:
        return -1, struct.pack("<i", NOT_FOUND)
    return 0, server.db.record(number, server.oldformat())


@handles(4)
def nextpointofsource(server, conn, payload):
    number, source = struct.unpack("<ic", payload[:5])
    for n in sorted(server.db.points):
        p = server.db.points[n]
        if n > number and p.get("source", "L").encode("latin-1") == source:
            return 0, server.db.record(n, server.oldformat())
    return 100, b""


@handles(7)
def findpoint(server, conn, payload):
    tag = payload.decode("latin-1").rstrip(" \0")
    n = server.db.find(tag)
    # Exactly 8 bytes with the header: the point number, or the error.
    if n is None:
        return -1, struct.pack("<i", NOT_FOUND)
    return 0, struct.pack("<i", n)


# The int32 of a record whose code has no text (the text stays empty).
CODE_OUT_OF_RANGE = -11


@handles(17)
def digstates(server, conn, payload):
    count, table, direction = struct.unpack("<iii", payload[:12])
    texts = server.db.digitalstates if table == 1 else server.db.engunits
    out = []
    for i in range(count):
        code, text = struct.unpack("<i80s", payload[12 + 84 * i: 12 + 84 * (i + 1)])
        if direction == 1:
            # Text to code: 0 when no state has that text.
            name = text.split(b"\0", 1)[0].decode("latin-1").strip().upper()
            code = next((c for c, t in texts.items() if t.strip().upper() == name), 0)
            out.append(struct.pack("<i80s", code, text))
        elif code in texts:
            # Texts go out as the server keeps them: 80 bytes, no terminator
            # when they fill the field.
            out.append(struct.pack("<i80s", code, texts[code].encode("latin-1")))
        else:
            out.append(struct.pack("<i80s", CODE_OUT_OF_RANGE, b""))
    return 0, struct.pack("<iii", count, table, direction) + b"".join(out)


@handles(18)
def wildcardsearch(server, conn, payload):
    short = server.taglength() == 13
    if short:
        mask = payload[:12].decode("latin-1").rstrip(" \0")
        (mode,) = struct.unpack("<i", payload[12:16])
    else:
        mask = payload[:80].split(b"\0", 1)[0].decode("latin-1").rstrip()
        (mode,) = struct.unpack("<i", payload[80:84])
    if mode == 0 or conn.search is None or conn.search[0] != mask:
        matches = [n for n, p in sorted(server.db.points.items())
                   if fnmatch.fnmatchcase(p["tag"].upper(), mask.upper())]
        conn.search = [mask, matches, 0]
    _, matches, pos = conn.search
    found = pos < len(matches)
    point = matches[pos] if found else 0
    tag = server.db.points[point]["tag"] if found else ""
    # A point whose own "blankpad" is set comes with its tag padded with
    # blanks, as such a server keeps it (the fixture-wide setting leaves the
    # tag field NUL-padded).
    pad = b" " if found and server.db.points[point].get("blankpad", False) else b"\0"
    conn.search[2] = pos + 1
    more = 1 if pos + 1 < len(matches) else 0
    if short:
        out = bytearray(40)
        out[0:12] = mask.encode("latin-1")[:12].ljust(12)
        struct.pack_into("<ii", out, 12, mode, more)
        out[20:32] = tag.encode("latin-1")[:12].ljust(12, pad)
        struct.pack_into("<ii", out, 32, point, len(matches))
        return 0, bytes(out)
    out = bytearray(176)
    out[0:80] = mask.encode("latin-1")[:80].ljust(80, b"\0")
    struct.pack_into("<ii", out, 80, mode, more)
    out[88:168] = tag.encode("latin-1")[:80].ljust(80, pad)
    struct.pack_into("<ii", out, 168, point, len(matches))
    return 0, bytes(out)
