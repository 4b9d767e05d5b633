"""The test server's point database, loaded from the fixture file.

A point has a number, a tag and attributes; one snapshot (value, status,
time, and the typed value when one was written: the fixture entry "typed"
beside "snapshot"); an archive of (time, value, status). Every write of a
snapshot replaces all of it, classic or typed, as a server keeps one. The point record is packed here
in the 534-byte wire form the server sends for codes 3 and 4.
"""

import struct

import vqwire

# Wire layout of the point record: name -> (offset, struct format).
# Reals ('real') go out as VAX F-floating.
RECORD = {
    "id": (0, "<i"),
    "number": (4, "<i"),
    "descriptor": (26, "26s"),
    "exdesc": (52, "80s"),
    "typical": (132, "real"),
    "zero": (138, "real"),
    "span": (142, "real"),
    "digstart": (146, "<h"),
    "digcount": (148, "<h"),
    "ptype": (150, "c"),
    "source": (151, "c"),
    "location": (152, "<5i"),
    "filtercode": (172, "<h"),
    "sqrtcode": (174, "<h"),
    "scan": (176, "<h"),
    "excdev": (178, "<h"),
    "excmin": (180, "<h"),
    "excmax": (182, "<h"),
    "archiving": (184, "<h"),
    "compressing": (186, "<h"),
    "rescode": (188, "<h"),
    "compdev": (190, "<h"),
    "compmin": (192, "<i"),
    "compmax": (196, "<i"),
    "totalcode": (200, "<h"),
    "totalconv": (202, "real"),
    "created": (210, "<i"),
    "creator": (214, "8s"),
    "changed": (222, "<i"),
    "changer": (226, "8s"),
    "sourcept": (238, "<i"),
    "insttag": (242, "32s"),
    "digits": (274, "<h"),
    "userint1": (276, "<i"),
    "userint2": (280, "<i"),
    "userreal1": (284, "real"),
    "userreal2": (288, "real"),
    "longtag": (322, "80s"),
    "realflag": (402, "c"),
    "excdeveng": (406, "real"),
    "compdeveng": (410, "real"),
    "typecode": (414, "<i"),
    "engunits": (510, "12s"),
    "tag": (522, "12s"),
}
RECORDSIZE = 534


class PointDB:
    def __init__(self, config):
        # Character fields padded with blanks (as a server keeps them) instead
        # of NULs; a point's own "blankpad" overrides the fixture's.
        self.blankpad = bool(config.get("blankpad", False))
        self.points = {}
        for p in config.get("points", []):
            self.points[int(p["number"])] = dict(p)
        self.digitalstates = {int(k): v for k, v in config.get("digitalstates", {}).items()}
        self.engunits = {int(k): v for k, v in config.get("engunits", {}).items()}

    def get(self, number):
        return self.points.get(number)

    def find(self, tag):
        t = tag.strip().upper()
        for n, p in sorted(self.points.items()):
            if p["tag"].upper() == t:
                return n
        return None

    def describe(self, number):
        p = self.points.get(number)
        return p if p is not None else {}

    def shorttag(self, number):
        """The 12-character tag field of a point."""
        p = self.points[number]
        return p.get("attributes", {}).get("tag", p["tag"][:12])

    def record(self, number, oldformat=False):
        """The 534 wire bytes of a point's record. A long tag of null is an
        absent one (80 blanks); servers with 16-bit status records leave the
        value type code 0."""
        p = self.points[number]
        out = bytearray(RECORDSIZE)
        values = dict(p.get("attributes", {}))
        values.setdefault("id", number)
        values["number"] = number
        values.setdefault("longtag", p["tag"])
        values.setdefault("tag", p["tag"][:12])
        values.setdefault("ptype", p.get("type", "R"))
        values.setdefault("source", p.get("source", "L"))
        if values["longtag"] is None:
            values["longtag"] = " " * 80
        if oldformat:
            values.pop("typecode", None)
        pad = b" " if p.get("blankpad", self.blankpad) else b"\0"
        for name, value in values.items():
            off, fmt = RECORD[name]
            if fmt == "real":
                data = vqwire.vax_bytes(float(value))
            elif fmt == "c":
                data = value.encode("latin-1")[:1]
            elif fmt.endswith("s"):
                data = value.encode("latin-1")[:int(fmt[:-1])].ljust(int(fmt[:-1]), pad)
            elif fmt == "<5i":
                data = struct.pack(fmt, *value)
            else:
                data = struct.pack(fmt, int(value))
            out[off: off + len(data)] = data
        return bytes(out)

    def change(self, spec):
        """Merges a fixture entry into a point (its attributes merged one by
        one); a point not yet known is added. A snapshot given without a
        typed value replaces the typed one as well."""
        number = int(spec["number"])
        p = self.points.setdefault(number, {"number": number, "tag": spec.get("tag", "")})
        if "snapshot" in spec and "typed" not in spec:
            p.pop("typed", None)
        for k, v in spec.items():
            if k == "attributes":
                p.setdefault("attributes", {}).update(v)
            else:
                p[k] = v

    def snapshot(self, number):
        p = self.points[number]
        s = p.get("snapshot", {})
        return float(s.get("value", 0.0)), int(s.get("status", 0)), int(s.get("time", 0))

    def setsnapshot(self, number, value, status, t, typed=None):
        """The point's one snapshot: the classic value, status and time, and
        the typed value {"kind", "value", "status"} of a typed write (None
        for a classic one)."""
        p = self.points[number]
        p["snapshot"] = {"value": value, "status": status, "time": t}
        if typed is None:
            p.pop("typed", None)
        else:
            p["typed"] = typed
