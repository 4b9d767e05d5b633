"""Request handlers of the test server, one module per request family.

A module registers its function codes with @handles(code, ...). A handler is
called as handler(server, conn, payload) under the server's lock and returns
one reply (status, payload bytes), a list of replies for a reply of several
messages (every one but the last exactly 4096 bytes), or None for no reply.
Every module of this package is imported at start.
"""

import importlib
import os
import pkgutil

HANDLERS = {}


def handles(*codes):
    def register(fn):
        for c in codes:
            if c in HANDLERS:
                raise RuntimeError("function code %d has two handlers" % c)
            HANDLERS[c] = fn
        return fn
    return register


for _mod in pkgutil.iter_modules([os.path.dirname(__file__)]):
    importlib.import_module(__name__ + "." + _mod.name)
