#!/usr/bin/env python3
"""The manual-page checks refuse what they are there to refuse, each fault
with its own line: a page that misses an option the program or its usage
accepts, a page that gives one nobody accepts, a synopsis that names one the
OPTIONS do not give, a program that takes a new option, a page that does
not say that an option is taken with any word behind its letter (or says it
where the program does not), and a page groff warns about; and they take
the pages, sources and programs as they are. A program that takes a new
option is the real one behind a wrapper that takes it first.

    manpages_selftest.py <source root> <build dir>
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "manpages_check.py")
SOURCES = ["services/vqrelay.cpp", "services/vqlogsrv.cpp", "services/vqlogcheck.cpp", "services/vqsvcstatus.cpp",
           "tools/vqrelayctl.cpp", "tools/vqpeek.cpp"]


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    if old not in text:
        raise SystemExit("%s holds no %r: correct this test" % (path, old))
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


# (what, edits of doc/man pages, edits of sources: (file, old, new) each,
# the parts of every line expected, one list per line; None: accepted).
CASES = [
    ("the pages and sources as they are", [], [], None),
    ("a page without an option the program accepts",
     [("vqrelayctl.1", ".TP\n.B \\-k\n", "")], [],
     [["vqrelayctl accepts -k", "vqrelayctl.1 does not give"], ["vqrelayctl.1 names -k in its SYNOPSIS"],
      ["the usage of vqrelayctl names -k"], ["vqrelayctl accepts any word after -k (-kqzq)"]]),
    ("a page without an option the code and the usage accept",
     [("vqlogsrv.1", ".TP\n.BI /wait", ".PP\n.BI wait")], [],
     [["vqlogsrv accepts -wait"], ["vqlogsrv.1 names -wait in its SYNOPSIS"], ["the usage of vqlogsrv names -wait"],
      ["vqlogsrv accepts -w,"], ["vqlogsrv accepts any word after -w (-wqzq)"]]),
    ("a page with an option nobody accepts",
     [("vqrelay.1", ".TP\n.BR \\-v ", ".TP\n.B \\-x\nNothing.\n.TP\n.BR \\-v ")], [],
     [["vqrelay.1 gives -x", "vqrelay does not accept"], ["vqrelay.1 says that -x takes any word after it"]]),
    ("a page that does not say that its options are taken with any word behind the letter",
     [("vqrelay.1", "chosen by its second character", "chosen by its letter")], [],
     [["vqrelay accepts any word after -p (-pqzq)"], ["vqrelay accepts any word after -v (-vqzq)"],
      ["vqrelay accepts -p,"]]),
    ("a tag that says any word where the program takes none",
     [("vqlogsrv.1", ".TP\n.B /c\n", ".TP\n.B /c\n.TQ\n.B /x\\fIword\\fR\n")], [],
     [["vqlogsrv.1 gives -x", "vqlogsrv does not accept"], ["vqlogsrv.1 says that -x takes any word after it"]]),
    ("vqpeek's page with an option",
     [("vqpeek.1", ".SH EXIT STATUS", ".SH OPTIONS\n.TP\n.B \\-\\-help\nThe usage.\n.SH EXIT STATUS")], [],
     [["vqpeek.1 gives -help", "vqpeek does not accept"]]),
    ("a synopsis naming an option the OPTIONS do not give",
     [("vqrelayctl.1", ".RB [ \\-r ]", ".RB [ \\-r ] [ \\-q ]")], [],
     [["vqrelayctl.1 names -q in its SYNOPSIS"]]),
    ("a program that takes a new option",
     [], [("wrapper", "tools/vqrelayctl", "-q")],
     [["vqrelayctl accepts -q"]]),
    ("a program that takes a new word behind a letter",
     [], [("wrapper", "tools/vqrelayctl", "-qqzq")],
     [["vqrelayctl accepts any word after -q (-qqzq)"]]),
    ("a new service action, on both service programs' pages",
     [], [("services/vqsvcstatus.cpp", '{"help", action::help},', '{"help", action::help}, {"restart", action::start},')],
     [["vqrelay accepts -restart"], ["vqlogsrv accepts -restart"]]),
    ("a new option compared as a whole word",
     [], [("services/vqlogcheck.cpp", "      case 'c': break;",
           "      case 'c':\n        if (std::strcmp(arg + 1, \"count\") == 0) return 0;\n        break;")],
     [["vqlogsrv accepts -count"]]),
]


def run(args):
    r = subprocess.run([sys.executable, CHECK] + args, capture_output=True, text=True)
    return r.returncode, r.stdout.splitlines(), r.stderr


def matches(lines, expected):
    return len(lines) == len(expected) and all(all(p in l for p in e) for l, e in zip(sorted(lines), sorted(expected)))


PROGRAMS = ["services/vqrelay", "services/vqlogsrv", "tools/vqrelayctl", "tools/vqpeek"]


def wrappedbuild(d, build, program, option):
    """A build directory whose programs are the real ones, but program is a
    wrapper that takes option (any case) before the real program sees it."""
    out = os.path.join(d, "build")
    for p in PROGRAMS:
        os.makedirs(os.path.dirname(os.path.join(out, p)), exist_ok=True)
        real = os.path.join(os.path.abspath(build), p)
        if p != program:
            os.symlink(real, os.path.join(out, p))
            continue
        with open(os.path.join(out, p), "w") as f:
            f.write('#!/bin/bash\nshopt=$(printf %%s "$1" | tr A-Z a-z)\n'
                    '[ "$shopt" = "%s" ] && exit 0\nexec -a "$0" "%s" "$@"\n' % (option, real))
        os.chmod(os.path.join(out, p), 0o755)
    return out


def main():
    src, build = sys.argv[1], sys.argv[2]
    failures = []
    for what, pageedits, sourceedits, expected in CASES:
        with tempfile.TemporaryDirectory() as d:
            pages = os.path.join(d, "man")
            shutil.copytree(os.path.join(src, "doc/man"), pages)
            root, programs = src, build
            wrappers = [e for e in sourceedits if e[0] == "wrapper"]
            sourceedits = [e for e in sourceedits if e[0] != "wrapper"]
            for _, program, option in wrappers:
                programs = wrappedbuild(d, build, program, option)
            if sourceedits:
                root = os.path.join(d, "src")
                for s in SOURCES:
                    os.makedirs(os.path.dirname(os.path.join(root, s)), exist_ok=True)
                    shutil.copy(os.path.join(src, s), os.path.join(root, s))
                for name, old, new in sourceedits:
                    edit(os.path.join(root, name), old, new)
            for name, old, new in pageedits:
                edit(os.path.join(pages, name), old, new)
            code, lines, err = run(["options", root, programs, pages])
            if expected is None:
                if code != 0:
                    failures.append("%s: refused (exit %d):\n%s%s" % (what, code, "\n".join(lines), err))
            else:
                if code != 1 or not matches(lines, expected):
                    failures.append("%s: not refused with the lines %s (exit %d):\n%s%s"
                                    % (what, expected, code, "\n".join(lines), err))
    # groff: a page it warns about is named; skipped where groff is missing.
    if shutil.which("groff"):
        with tempfile.TemporaryDirectory() as d:
            page = os.path.join(d, "vqpeek.1")
            shutil.copy(os.path.join(src, "doc/man/vqpeek.1"), page)
            edit(page, ".SH SIGNALS", ".SH SIGNALS\n.XY no such macro")
            code, lines, _ = run(["lint", os.path.join(src, "doc/man/vqrelay.1"), page])
            if code != 1 or not lines or page not in lines[0] or any("vqrelay.1" in l for l in lines):
                failures.append("a page groff warns about: not named alone (exit %d):\n%s" % (code, "\n".join(lines)))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
