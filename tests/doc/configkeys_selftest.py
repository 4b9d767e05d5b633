#!/usr/bin/env python3
"""The configuration reference check refuses a reference that lists a key or
a variable twice, or gives a default that is not the code's, with one line
naming it, and takes the reference as it is.

    configkeys_selftest.py <source root>
"""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "configkeys_check.py")


def row(text, start):
    """The table row that begins with start, and its line number."""
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        if line.startswith(start):
            return line, number
    raise SystemExit("the reference has no row %r: correct this test" % start)


def changed(text, start, old, new):
    line, number = row(text, start)
    if old not in line:
        raise SystemExit("the row %r holds no %r: correct this test" % (start, old))
    return text.replace(line, line.replace(old, new, 1)), number


def doubled(text, start):
    line, number = row(text, start)
    return text.replace(line, line + line), number


def cases(text):
    """(what, reference, the parts of the one line expected; none: accepted)."""
    retry, n = changed(text, "| `[APIBUFFER]` | `RETRYRATE` |", "| 120 |", "| 60 |")
    yield ("a wrong default of a key", retry,
           ["[APIBUFFER] RETRYRATE", "%d gives the default 60, the code 120" % n, "buffering/vqbufsettings.cpp:"])
    lang, n = changed(text, "| `[intl]` | `sLanguage` |", "`enu`", "`deu`")
    yield ("a wrong default text", lang, ["[INTL] SLANGUAGE", "%d gives the default deu, the code enu" % n])
    root, n = changed(text, "| `VQ_SYSROOT` |", "`/var/lib/vq`", "`/var/vq`")
    yield ("a wrong default of a variable", root,
           ["VQ_SYSROOT", "%d gives the default /var/vq, the code /var/lib/vq" % n, "platform/posix/sysroot.cpp:"])
    send, n = doubled(text, "| `[APIBUFFER]` | `SENDRATE` |")
    yield ("a key listed twice", send, ["[APIBUFFER] SENDRATE is listed twice under vqclient.ini",
                                        ":%d and " % n, ":%d" % (n + 1)])
    tz, n = doubled(text, "| `TZ` |")
    yield ("a variable listed twice", tz, ["TZ is listed twice", ":%d and " % n, ":%d" % (n + 1)])
    yield ("the reference as it is (AF in two files' tables)", text, None)


def main():
    src = sys.argv[1]
    with open(os.path.join(src, "doc/configuration.md")) as f:
        text = f.read()
    failures = []
    with tempfile.TemporaryDirectory() as d:
        reference = os.path.join(d, "configuration.md")
        for what, doc, expected in cases(text):
            with open(reference, "w") as f:
                f.write(doc)
            r = subprocess.run([sys.executable, CHECK, src, reference], capture_output=True, text=True)
            lines = r.stdout.splitlines()
            if expected is None:
                if r.returncode != 0:
                    failures.append("%s: refused (exit %d):\n%s" % (what, r.returncode, r.stdout))
            elif r.returncode != 1 or len(lines) != 1 or not all(p in lines[0] for p in expected):
                failures.append("%s: not refused with one line holding %s (exit %d):\n%s"
                                % (what, expected, r.returncode, r.stdout + r.stderr))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
