"""The server's side of the classic frame and its value encodings.

Written from the server's point of view and independent of the client's
code: a message is an int16 code (request: function code; reply: status),
an int16 payload length L (0..4092) and L payload bytes, all little-endian.
Reals travel as VAX F-floating.
"""

import math
import struct

MSGSIZE = 4096
MAXPAYLOAD = MSGSIZE - 4


def frame(code, payload=b""):
    """One message: never more than 4096 bytes, never a negative length."""
    if len(payload) > MAXPAYLOAD:
        raise ValueError("payload of %d bytes does not fit a message" % len(payload))
    return struct.pack("<hh", code, len(payload)) + bytes(payload)


def recv_exact(sock, n):
    """n bytes from the socket, or None when the peer closed first."""
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            return None
        data += piece
    return data


def read_message(sock):
    """(code, payload) of the next request, or None when the client closed."""
    head = recv_exact(sock, 4)
    if head is None:
        return None
    code, length = struct.unpack("<hh", head)
    if length < 0:
        raise ValueError("negative payload length %d" % length)
    payload = recv_exact(sock, length) if length else b""
    if payload is None:
        return None
    return code, payload


# ---- VAX F-floating ---------------------------------------------------------
#
# A VAX F value is (-1)^s * 0.1f * 2^(e-128) with a hidden leading 1 after the
# binary point; its 32 bits are stored as two little-endian 16-bit words, the
# word holding sign and exponent first.

VAX_MAX = (1.0 - 2.0 ** -24) * 2.0 ** 127


def vax_bytes(value):
    """The 4 wire bytes of a Python float as VAX F-floating."""
    if math.isnan(value) or math.isinf(value) or abs(value) >= 2.0 ** 127:
        sign = 1 if (math.copysign(1.0, value) < 0) else 0
        word_hi = (sign << 15) | 0x7FFF
        return struct.pack("<HH", word_hi, 0xFFFF)
    if value == 0.0:
        return b"\x00\x00\x00\x00"
    sign = 1 if value < 0 else 0
    mant, exp = math.frexp(abs(value))  # abs = mant * 2^exp, 0.5 <= mant < 1
    # 24 significant bits: 0.1xxx... with the leading bit hidden.
    frac = int(round(mant * (1 << 24)))
    if frac == 1 << 24:
        frac >>= 1
        exp += 1
    e = exp + 128
    if e > 255:
        return vax_bytes(math.copysign(math.inf, value))
    if e < 1:
        return b"\x00\x00\x00\x00"
    frac &= (1 << 23) - 1
    bits = (sign << 31) | (e << 23) | frac
    # Word order: the high half (sign, exponent, fraction high bits) first.
    return struct.pack("<HH", (bits >> 16) & 0xFFFF, bits & 0xFFFF)


def vax_value(data):
    """The Python float of 4 VAX F-floating wire bytes (0.0 for e == 0)."""
    hi, lo = struct.unpack("<HH", bytes(data[:4]))
    bits = (hi << 16) | lo
    sign = -1.0 if bits >> 31 else 1.0
    e = (bits >> 23) & 0xFF
    if e == 0:
        return 0.0
    frac = bits & ((1 << 23) - 1)
    return sign * (0.5 + frac / float(1 << 24)) * 2.0 ** (e - 128)


# ---- Stream forms of the extended protocol (big-endian) -----------------------

def stream_string(text):
    """A counted string: 1-byte length below 64, 0x8000+n below 16128, else 0xBF + uint32."""
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    n = len(data)
    if n < 64:
        return bytes([n]) + data
    if n < 16128:
        return struct.pack(">H", 0x8000 + n) + data
    return b"\xbf" + struct.pack(">I", n) + data


def cstring(data):
    """The bytes up to the first NUL, as text."""
    return bytes(data).split(b"\0", 1)[0].decode("latin-1")
