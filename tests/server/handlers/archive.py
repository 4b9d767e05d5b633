"""Archive requests: the typed archive call (15 with its continuations 16)
and the archive value put, replace and delete (20). The archive and its
computations are arcstore.py's; README.md states the rules."""

import arcstore
from handlers import handles


def rangeserver(server):
    """Servers of protocol 00010100 and later receive time ranges shortened
    (the fifth character, the time mode, counts as '0')."""
    v = server.version
    digits = "".join(c for c in (v[:4] + "0" + v[5:8]) if c.isdigit())
    return len(v) >= 8 and int(digits or "0") >= 10100


def unflagged(server):
    """The positions an "unflag" fault leaves unflagged in this reply."""
    spec = server.fault("unflag", 15)
    return spec.get("positions", []) if spec else []


def session(server, conn):
    store = arcstore.serverstore(server)
    s = getattr(conn, "arcsession", None)
    if s is None:
        s = conn.arcsession = arcstore.ArchiveSession(store, lambda: rangeserver(server),
                                                      lambda: unflagged(server))
    return s


def answer(server, conn, code, payload):
    # A call still waiting for its continuations gets no reply yet.
    return session(server, conn).handle(code, payload) or None


@handles(15)
def archivecall(server, conn, payload):
    return answer(server, conn, 15, payload)


@handles(16)
def archivecontinuation(server, conn, payload):
    return answer(server, conn, 16, payload)


@handles(20)
def putarcvalue(server, conn, payload):
    return answer(server, conn, 20, payload)
