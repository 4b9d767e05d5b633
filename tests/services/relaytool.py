"""Small helpers of the buffer-server scenarios (used by relaylib.sh).

  relaytool.py ctl <control port> <command>   one control command of the
                                              test server; its answer
  relaytool.py fixture <in> <out> <last>      the fixture with points up to
                                              <last> (copies of point 2)
  relaytool.py live <name>...                 exit 0 when live processes hold
                                              the shared objects of these
                                              names in $VQ_SYSROOT
  relaytool.py arrived <control port> <value> <points> [atleast]
                                              exit 0 when the snapshot of
                                              every point ("2", "1-12") is
                                              the value (with atleast: is
                                              the value or more)
  relaytool.py puts <point>                   reads the server's `received`
                                              lines on stdin; one line per
                                              connection that carried classic
                                              put-snapshot requests (code 5):
                                              "<connection> <requests>
                                              <values for the point>"
  relaytool.py objectprefix                   the name prefix of the shared
                                              objects of the machine root
  relaytool.py removeobjects                  removes the shared objects of
                                              the machine root (they outlive
                                              their processes)
  relaytool.py rings                          the ring headers in shared
                                              memory (also those no live
                                              process holds any more):
                                              "mode <m> primary <count>
                                              <inblock> secondary <count>"
  relaytool.py capfile <pid> <buffer file>    limits the size of the files
                                              the process writes (its
                                              RLIMIT_FSIZE) so that the
                                              buffer file can take what the
                                              secondary ring holds, with
                                              room to spare, but a merge of
                                              both rings and the file does
                                              not fit; prints the limit
  relaytool.py killpair <pid> <ms> <file> <size> <writer...>
                                              starts the writer; once the
                                              file (its answers) holds size
                                              bytes: SIGKILL to the process
                                              and SIGTERM to the writer, the
                                              writer's ms after the kill (ms
                                              < 0: before it); exits with
                                              the writer's status
  relaytool.py killat <ms> <file> <size> <writer...>
                                              starts the writer and kills it
                                              (SIGKILL) ms after the file
                                              holds size bytes; exits with
                                              its status (137 when killed)

Shared objects follow the platform's naming: /dev/shm/vq.<FNV-1a of the
machine root>.<name>, with a holder file <root>/shm/<name>.holder locked
shared by every live holder, probed only under <root>/shm/guard.
"""
import fcntl
import json
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import time


def root():
    r = os.environ["VQ_SYSROOT"]
    while len(r) > 1 and r.endswith("/"):
        r = r[:-1]
    return r


def objectpath(name):
    h = 1469598103934665603
    for c in root().encode():
        h ^= c
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "/dev/shm/vq.%016x.%s" % (h, name)


# A test server that does not answer within this many seconds (a loaded
# machine included) is taken as gone.
CONTROL_TIMEOUT = 60


def ctl(port, command):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=CONTROL_TIMEOUT)
    s.sendall((command + "\n").encode())
    f = s.makefile()
    line = f.readline().rstrip("\n")
    out = [line]
    if command == "received":
        while line != ".":
            line = f.readline().rstrip("\n")
            out.append(line)
    s.close()
    return "\n".join(out)


def fixture(src, dst, last):
    with open(src) as f:
        d = json.load(f)
    model = next(p for p in d["points"] if p["number"] == 2)
    have = {p["number"] for p in d["points"]}
    for n in range(1, last + 1):
        if n not in have:
            p = json.loads(json.dumps(model))
            p["number"] = n
            p["tag"] = "ZL%d" % n
            d["points"].append(p)
    with open(dst, "w") as f:
        json.dump(d, f)


def pointrange(text):
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def arrived(port, value, points, atleast):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=CONTROL_TIMEOUT)
    f = s.makefile("rw")
    ok = True
    for p in pointrange(points):
        f.write("point %d\n" % p)
        f.flush()
        v = json.loads(f.readline())["snapshot"]["value"]
        if v != float(value) and not (atleast and v >= float(value)):
            ok = False
            break
    s.close()
    return ok


def puts(point, lines):
    byconn = {}
    for line in lines:
        parts = line.split()
        if len(parts) != 3 or parts[1] != "5":
            continue
        p = bytes.fromhex(parts[2])
        (count,) = struct.unpack("<i", p[:4])
        # Records of 16 bytes (14 for an old-format server) that start with
        # the point number.
        size = (len(p) - 4) // count if count > 0 else 16
        n = sum(1 for i in range(count) if struct.unpack("<i", p[4 + size * i: 8 + size * i])[0] == point)
        requests, values = byconn.get(int(parts[0]), (0, 0))
        byconn[int(parts[0])] = (requests + 1, values + n)
    for conn in sorted(byconn):
        print("%d %d %d" % (conn, byconn[conn][0], byconn[conn][1]))


def live(name):
    shm = os.path.join(root(), "shm")
    try:
        g = os.open(os.path.join(shm, "guard"), os.O_RDWR)
        h = os.open(os.path.join(shm, name + ".holder"), os.O_RDWR)
    except OSError:
        return False
    try:
        fcntl.flock(g, fcntl.LOCK_EX)
        try:
            fcntl.flock(h, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(h, fcntl.LOCK_UN)
        return False
    finally:
        os.close(h)
        os.close(g)


def ringheader(name):
    # VQmembufheader: version, mode, size, writeloc, readloc, count, wraploc,
    # int16 shutdown, int16 flags, inblock.
    with open(objectpath(name), "rb") as f:
        b = f.read(36)
    return struct.unpack("<7ihhi", b)


def ringbytes(name):
    """The bytes of the records a ring holds."""
    _, _, _, writeloc, readloc, count, wraploc, _, _, _ = ringheader(name)
    if count <= 0:
        return 0
    if wraploc == 0:
        return writeloc - readloc
    return (wraploc - readloc) + (writeloc - 36)


def capfile(pid, path):
    # The merge writes a new file of the file's records and both rings';
    # the move of the secondary only adds the secondary's to the file. The
    # room to spare (half the primary's records) takes what writers still
    # put meanwhile; it fails when the primary holds too little for that.
    primary = ringbytes("VQAPINODEBUFFER1MEM")
    secondary = ringbytes("VQAPINODEBUFFER2MEM")
    if primary < 2048:
        raise SystemExit("the primary holds %d bytes: too few for a merge that does not fit" % primary)
    limit = os.path.getsize(path) + secondary + primary // 2
    _, hard = resource.prlimit(pid, resource.RLIMIT_FSIZE)
    resource.prlimit(pid, resource.RLIMIT_FSIZE, (limit, hard))
    return limit


def awaitsize(path, size, pid):
    """True once the file holds size bytes; False when the process ends
    first or a minute passes. Polled finely: the kills that follow are
    placed to the millisecond."""
    deadline = time.monotonic() + CONTROL_TIMEOUT
    while time.monotonic() < deadline:
        try:
            if os.stat(path).st_size >= size:
                return True
        except FileNotFoundError:
            pass
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        time.sleep(0.0002)
    return False


def signal_gone(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass  # it ended by itself


def spawn(command):
    # The writer is started from here, so that this interpreter's start
    # does not delay the signals behind the writer's first puts.
    return subprocess.Popen(command)


def status(child):
    rc = child.wait()
    return 128 - rc if rc < 0 else rc  # as a shell gives it


def killpair(pid, ms, path, size, command):
    child = spawn(command)
    awaitsize(path, size, child.pid)
    first, second = (pid, signal.SIGKILL), (child.pid, signal.SIGTERM)
    if ms < 0:
        first, second = second, first
    signal_gone(*first)
    time.sleep(abs(ms) / 1000.0)
    signal_gone(*second)
    return status(child)


def killat(ms, path, size, command):
    child = spawn(command)
    if awaitsize(path, size, child.pid):
        time.sleep(ms / 1000.0)
        signal_gone(child.pid, signal.SIGKILL)
    return status(child)


def main():
    cmd = sys.argv[1]
    if cmd == "ctl":
        print(ctl(sys.argv[2], sys.argv[3]))
    elif cmd == "fixture":
        fixture(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "live":
        sys.exit(0 if all(live(name) for name in sys.argv[2:]) else 1)
    elif cmd == "arrived":
        sys.exit(0 if arrived(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:] == ["atleast"]) else 1)
    elif cmd == "puts":
        puts(int(sys.argv[2]), sys.stdin)
    elif cmd == "objectprefix":
        print(os.path.basename(objectpath("")))
    elif cmd == "removeobjects":
        prefix = os.path.basename(objectpath(""))
        for name in os.listdir("/dev/shm"):
            if name.startswith(prefix):
                try:
                    os.unlink(os.path.join("/dev/shm", name))
                except OSError:
                    pass
    elif cmd == "rings":
        p = ringheader("VQAPINODEBUFFER1MEM")
        s = ringheader("VQAPINODEBUFFER2MEM")
        print("mode %d primary %d %d secondary %d" % (p[1], p[5], p[9], s[5]))
    elif cmd == "capfile":
        print(capfile(int(sys.argv[2]), sys.argv[3]))
    elif cmd == "killpair":
        sys.exit(killpair(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6:]))
    elif cmd == "killat":
        sys.exit(killat(float(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5:]))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError) as e:
        # A test server that is gone or answers nonsense: one line, no
        # traceback.
        sys.exit("relaytool %s: %s" % (sys.argv[1], e))
