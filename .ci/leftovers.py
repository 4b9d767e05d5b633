#!/usr/bin/env python3
"""What a CI run left behind, told apart from what other runs on the machine
have at the same time.

  leftovers.py watch DIR RECORD READY
      Records in RECORD every directory made below DIR (at any depth) while
      it runs, one path a line, and creates READY once it watches DIR. Runs
      until it is ended (SIGTERM). A line "!overflow" says that the kernel
      dropped events, so that some directories may be missing.
  leftovers.py check DIR RECORD SHMBEFORE SHELLPID
      Lists what the run left and exits with 1 when it left anything:
      - shared objects of its machine roots: every directory below DIR may
        have been one, and an object of root R is /dev/shm/vq.<hash of R>.*
        (FNV-1a, as platform/posix/shm.cpp names it). Should the record have
        lost events, the objects made since SHMBEFORE (the listing of
        /dev/shm at the start) that no process maps count as well;
      - processes whose TMPDIR or VQ_SYSROOT lies in DIR (every process of
        the run inherits the run's TMPDIR), other than SHELLPID, this
        process and its parent;
      - anything in DIR.
      The shared objects found are removed after they are listed.

The run gives its processes DIR as TMPDIR, so that every machine root it
makes (by mkdtemp, mktemp -d or the fuzz targets' own) lies below DIR.
Objects, processes and directories of other runs never lie there.
"""
import ctypes
import os
import signal
import struct
import sys

IN_CREATE = 0x100
IN_MOVED_TO = 0x80
IN_IGNORED = 0x8000
IN_Q_OVERFLOW = 0x4000
IN_ISDIR = 0x40000000
IN_ONLYDIR = 0x1000000
EVENT = struct.Struct("iIII")


def roothash(root):
    """The hash platform/posix/shm.cpp puts into the names of a root's objects."""
    while len(root) > 1 and root.endswith("/"):
        root = root[:-1]
    h = 1469598103934665603
    for c in root.encode():
        h ^= c
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def watch(top, record, ready):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0:
        sys.exit("leftovers: inotify: " + os.strerror(ctypes.get_errno()))
    paths = {}
    out = open(record, "a", buffering=1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    def add(path):
        wd = libc.inotify_add_watch(fd, path.encode(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)
        if wd >= 0:
            paths[wd] = path
        # What was made below it before the watch took is found here.
        try:
            entries = list(os.scandir(path))
        except OSError:
            return
        for e in entries:
            if e.is_dir(follow_symlinks=False):
                found(e.path)

    def found(path):
        out.write(path + "\n")
        add(path)

    add(top)
    open(ready, "w").close()
    while True:
        data = os.read(fd, 1 << 20)
        at = 0
        while at < len(data):
            wd, mask, _, length = EVENT.unpack_from(data, at)
            name = data[at + EVENT.size:at + EVENT.size + length].split(b"\0", 1)[0].decode(errors="surrogateescape")
            at += EVENT.size + length
            if mask & IN_Q_OVERFLOW:
                out.write("!overflow\n")
            elif mask & IN_IGNORED:
                paths.pop(wd, None)
            elif mask & IN_ISDIR and wd in paths:
                found(paths[wd] + "/" + name)


def under(value, top):
    return value == top or value.startswith(top + "/")


def mappedobjects():
    """The /dev/shm objects that some process maps."""
    mapped = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/maps" % pid) as f:
                for line in f:
                    at = line.find("/dev/shm/")
                    if at >= 0:
                        mapped.add(line[at + 9:].split()[0])
        except OSError:
            pass
    return mapped


def check(top, record, shmbefore, shellpid):
    left = []
    with open(record) as f:
        made = [line.rstrip("\n") for line in f]
    overflow = "!overflow" in made
    prefixes = {"vq.%s." % roothash(p) for p in made + [top] if not p.startswith("!")}
    objects = sorted(n for n in os.listdir("/dev/shm") if n.startswith("vq."))
    ours = [n for n in objects if n[:len("vq.") + 17] in prefixes]
    if overflow:
        print("leftovers: the watch of %s lost events: objects made during the run that no process maps count too"
              % top)
        with open(shmbefore) as f:
            before = set(f.read().split())
        mapped = mappedobjects()
        ours += [n for n in objects if n not in before and n not in mapped and n not in ours]
    left += ["shared object /dev/shm/" + n for n in ours]
    # Reported, they go: their roots are gone, and nobody else would remove
    # them.
    for n in ours:
        try:
            os.unlink("/dev/shm/" + n)
        except OSError:
            pass

    skip = {os.getpid(), os.getppid(), int(shellpid)}
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in skip:
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().decode(errors="surrogateescape").split("\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        for v in env:
            name, _, value = v.partition("=")
            if name in ("TMPDIR", "VQ_SYSROOT") and under(value, top):
                left.append("process %s: %s" % (pid, cmd))
                break

    for e in sorted(os.listdir(top)):
        left.append("in the temporary directory: " + os.path.join(top, e))

    for line in left:
        print("left behind: " + line)
    return 1 if left else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "watch":
        watch(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "check":
        sys.exit(check(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
