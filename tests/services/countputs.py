"""Reads the test server's `received` lines and checks that the values put
to one point with code 5 are 1..n, each once and in order."""
import struct, sys

point, n = int(sys.argv[1]), int(sys.argv[2])


def vax(b):
    # VAX F-floating (PDP-endian words) to a float.
    w = struct.unpack("<HH", b)
    bits = (w[0] << 16) | w[1]
    if bits & 0x7F800000 == 0:
        return 0.0
    sign = -1.0 if bits & 0x80000000 else 1.0
    exp = (bits >> 23) & 0xFF
    frac = (bits & 0x7FFFFF) | 0x800000
    return sign * frac * 2.0 ** (exp - 128 - 24)


values = []
for line in sys.stdin:
    parts = line.split()
    if len(parts) != 3 or parts[1] != "5":
        continue
    p = bytes.fromhex(parts[2])
    (count,) = struct.unpack("<i", p[:4])
    for i in range(count):
        r = p[4 + 16 * i: 20 + 16 * i]
        if struct.unpack("<i", r[:4])[0] == point:
            values.append(int(vax(r[4:8])))
expected = list(range(1, n + 1))
lost = sorted(set(expected) - set(values))
dups = len(values) - len(set(values))
inorder = values == sorted(values)
print("put %d, received %d, lost %d, duplicates %d, in order %s" % (n, len(values), len(lost), dups, inorder))
sys.exit(0 if not lost and dups == 0 and inorder else 1)
