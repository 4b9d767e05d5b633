"""The connect sequence: handshake (6), disconnect notice (9), server time
(19) and login (22). The server-version request of the sequence is an
extended request (code 24, type 22): handlers/extended.py."""

import struct

from handlers import handles


@handles(6)
def handshake(server, conn, payload):
    # The client's process name, its constant and its protocol version are
    # not checked: they are the client's own business.
    return 0, server.version.encode("latin-1")[:8].ljust(8, b"\0")


@handles(9)
def disconnect(server, conn, payload):
    return None  # never answered; the client closes right after it


@handles(19)
def servertime(server, conn, payload):
    if server.config.get("loginrequired") and conn.user is None:
        return -999, struct.pack("<ii", 0, 0)
    return 0, struct.pack("<ii", server.servertime(), 0)


@handles(22)
def login(server, conn, payload):
    parts = payload.split(b"\0")
    user = parts[0].decode("latin-1") if parts else ""
    password = parts[1].decode("latin-1") if len(parts) > 1 else ""
    if server.config.get("nologin"):
        return -991, struct.pack("<i", 0)
    u = server.config.get("users", {}).get(user)
    if u is None or u["password"] != password:
        # Refused: the access flags are sent all the same.
        return -10401, struct.pack("<i", 0)
    conn.user = user
    return 0, struct.pack("<i", int(u.get("flags", 1)))
