#!/usr/bin/env python3
"""Loopback historian server for the tests.

Speaks the classic protocol from the server's side, holds a small point
database loaded from a fixture file, records every request it receives and
injects faults on command. Request handlers live in handlers/, one module per
request family; each registers the function codes it answers.

Start:  vqtestserver.py [--fixture FILE] [--port 0] [--parent PID]
Prints: "PORT <p> CONTROL <c>" on its first line of standard output, once
        both sockets listen. The control port takes one command per line
        (see README.md); every command is answered by one line, "received" by
        several lines ended by ".".
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import handlers  # noqa: E402
import vqwire  # noqa: E402
from pointdb import PointDB  # noqa: E402


class Fault:
    """One scripted fault; applies to the listed codes (all when none) and,
    with a count, only that many times."""

    def __init__(self, spec):
        self.kind = spec["kind"]
        self.codes = set(spec.get("codes", []))
        self.count = spec.get("count")
        # Requests that match but are let through before the fault applies.
        self.skip = int(spec.get("skip", 0))
        self.spec = spec

    def matches(self, code):
        return (not self.codes or code in self.codes) and (self.count is None or self.count > 0)

    def use(self):
        if self.count is not None:
            self.count -= 1


class Connection:
    """Per-connection state: event-manager list, update filter, login..."""

    def __init__(self, cid, sock):
        self.id = cid
        self.sock = sock
        self.replies = 0
        self.user = None
        self.evm = []
        self.exceptions = []
        self.updatefilter = None
        self.updates = []
        self.search = None
        self.closed = False


class Server:
    def __init__(self, fixture):
        with open(fixture) as f:
            self.config = json.load(f)
        self.db = PointDB(self.config)
        self.lock = threading.RLock()
        self.received = []
        self.faults = []
        self.connections = []
        self.nextid = 1
        self.listener = None
        self.port = 0
        self.homelog = []
        self.events = []

    # -- settings ------------------------------------------------------------

    @property
    def version(self):
        return self.config.get("version", "00011008")

    def oldformat(self):
        v = self.version
        return len(v) < 8 or v[4] == "0"

    def taglength(self):
        v = self.version
        n = int("".join(c for c in (v[:4] + "0" + v[5:8]) if c.isdigit()) or "0")
        return 13 if n < 10005 else 81

    def servertime(self):
        """The server's VQ time: local wall-clock seconds plus a set skew."""
        now = time.time()
        return int(now + time.localtime(now).tm_gmtoff) + int(self.config.get("timeskew", 0))

    # -- faults ----------------------------------------------------------------

    def fault(self, kind, code):
        with self.lock:
            for f in self.faults:
                if f.kind == kind and f.matches(code):
                    if f.skip > 0:
                        f.skip -= 1
                        continue
                    f.use()
                    return f.spec
        return None

    # -- listening ---------------------------------------------------------------

    def listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(16)
        self.listener = s
        self.port = s.getsockname()[1]
        threading.Thread(target=self.accept_loop, args=(s,), daemon=True).start()

    def refuse(self, on):
        with self.lock:
            if on and self.listener is not None:
                # shutdown wakes the accepting thread; close alone would
                # leave the socket listening until accept returns.
                try:
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.listener.close()
                self.listener = None
            elif not on and self.listener is None:
                self.listen(self.port)

    def accept_loop(self, listener):
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                conn = Connection(self.nextid, sock)
                self.nextid += 1
                self.connections.append(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    # -- serving -------------------------------------------------------------------

    def close(self, conn):
        conn.closed = True
        try:
            conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.sock.close()

    def serve(self, conn):
        try:
            while True:
                msg = vqwire.read_message(conn.sock)
                if msg is None:
                    break
                code, payload = msg
                with self.lock:
                    self.received.append((conn.id, code, payload))
                if self.fault("hangup", code):
                    # Whatever the client sends after this message is never
                    # read: the close resets the connection under it.
                    self.close(conn)
                    break
                reply = self.answer(conn, code, payload)
                if reply is None:
                    continue
                if not self.send(conn, code, reply):
                    break
        except (OSError, ValueError):
            pass
        finally:
            if not conn.closed:
                self.close(conn)

    def answer(self, conn, code, payload):
        """The reply bytes for one request, or None for no reply."""
        if self.fault("noanswer", code):
            return None
        spec = self.fault("reply", code)
        if spec:
            raw = spec.get("raw")
            if raw is not None:
                return bytes.fromhex(raw)
            return vqwire.frame(spec.get("status", 0), bytes.fromhex(spec.get("payload", "")))
        handler = handlers.HANDLERS.get(code)
        if handler is None:
            return vqwire.frame(-1000)
        with self.lock:
            reply = handler(self, conn, payload)
        if reply is None:
            return None
        if isinstance(reply, tuple):
            spec = self.fault("cut", code)
            if spec:
                # The handler's reply, its payload cut short (a short record).
                return vqwire.frame(reply[0], reply[1][: int(spec.get("length", 0))])
            return vqwire.frame(*reply)
        return b"".join(vqwire.frame(*m) for m in reply)

    def send(self, conn, code, data):
        """Sends a reply with the faults that apply; False when the
        connection was closed."""
        spec = self.fault("delay", code)
        if spec:
            time.sleep(float(spec.get("seconds", 1)))
        spec = self.fault("extra", code)
        if spec:
            data += bytes.fromhex(spec.get("bytes", "00"))
        spec = self.fault("closemid", code)
        if spec:
            conn.sock.sendall(data[: int(spec.get("after", 2))])
            time.sleep(0.05)
            self.close(conn)
            return False
        spec = self.fault("pieces", code)
        if spec:
            size = max(1, int(spec.get("size", 1)))
            gap = float(spec.get("gap", 0.002))
            for i in range(0, len(data), size):
                conn.sock.sendall(data[i: i + size])
                time.sleep(gap)
        else:
            conn.sock.sendall(data)
        conn.replies += 1
        spec = self.fault("closeafter", None)
        if spec and conn.replies >= int(spec.get("replies", 1)):
            self.close(conn)
            return False
        return True

    # -- control -----------------------------------------------------------------

    def control(self, line):
        cmd, _, arg = line.strip().partition(" ")
        with self.lock:
            if cmd == "received":
                out = ["%d %d %s" % (c, k, p.hex()) for (c, k, p) in self.received]
                return "\n".join(out + ["."])
            if cmd == "clear":
                self.received = []
                return "ok"
            if cmd == "fault":
                self.faults.append(Fault(json.loads(arg)))
                return "ok"
            if cmd == "nofaults":
                self.faults = []
                return "ok"
            if cmd == "refuse":
                self.refuse(arg.strip() != "off")
                return "ok"
            if cmd == "set":
                self.config.update(json.loads(arg))
                return "ok"
            if cmd == "connections":
                return str(self.nextid - 1)
            if cmd == "open":
                return str(sum(1 for c in self.connections if not c.closed))
            if cmd == "closeall":
                for c in self.connections:
                    if not c.closed:
                        self.close(c)
                return "ok"
            if cmd == "point":
                return json.dumps(self.db.describe(int(arg)))
            if cmd == "setpoint":
                spec = json.loads(arg)
                self.db.change(spec)
                store = getattr(self, "arcstore", None)
                if store is not None and "archive" in spec:
                    store.takearchive(int(spec["number"]), self.db.get(int(spec["number"])))
                return "ok"
            if cmd == "notices":
                # Change notices for every connection signed up for them.
                items = [(int(n), int(k)) for n, k in json.loads(arg)]
                for c in self.connections:
                    if not c.closed and c.updatefilter is not None:
                        c.updates.extend(items)
                return "ok"
            if cmd == "events":
                # The typed events kept, by kind (handlers/events.py).
                return json.dumps(getattr(self, "typedevents", {}))
            if cmd == "homelog":
                return json.dumps(self.homelog)
            if cmd == "stop":
                os._exit(0)
        return "error unknown command"


def control_loop(server, listener):
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=control_client, args=(server, sock), daemon=True).start()


def control_client(server, sock):
    f = sock.makefile("rw", newline="\n")
    for line in f:
        f.write(server.control(line) + "\n")
        f.flush()


def watch_parent(pid):
    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except OSError:
            os._exit(0)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixture", default=os.path.join(here, "fixture.json"))
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--parent", type=int, default=0)
    args = ap.parse_args()
    server = Server(args.fixture)
    server.listen(args.port)
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.bind(("127.0.0.1", 0))
    ctl.listen(4)
    if args.parent:
        threading.Thread(target=watch_parent, args=(args.parent,), daemon=True).start()
    sys.stdout.write("PORT %d CONTROL %d\n" % (server.port, ctl.getsockname()[1]))
    sys.stdout.flush()
    control_loop(server, ctl)


if __name__ == "__main__":
    main()
