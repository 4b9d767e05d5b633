"""The remaining classic requests: the server's own log (0), request 11,
request 23. The event-log record (21) is in batch.py."""

import struct

import vqwire
from handlers import handles


@handles(0)
def homelog(server, conn, payload):
    server.homelog.append(vqwire.cstring(payload))
    return 0, b""


@handles(11)
def request11(server, conn, payload):
    return 0, struct.pack("<iii", 1, 2, 3)


@handles(23)
def request23(server, conn, payload):
    return 0, struct.pack("<i", len(payload.split(b"\0")) - 1)
