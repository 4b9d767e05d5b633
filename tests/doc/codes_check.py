#!/usr/bin/env python3
"""Checks the generated manual page of the codes, vqcodes(7), against the
tables and against the program that reads them:

- every code of the status table (classes/vqstatustable.cpp), of the family
  table and of the buffering texts (api/base/errortext.cpp), and every code
  the library's headers name, has its entry;
- every text the page gives is the one vqlogsrv /e prints: a family's text
  for a function of that family (or of the name the text needs), the
  buffering's and the status table's for a function of no family.

    codes_check.py <source root> <vqcodes.7> <vqlogsrv>
"""
import os
import re
import subprocess
import sys
import tempfile

HEADERS = ["classes/vqcodes.h", "api/base/apicodes.h", "api/runtime/netresult.h", "buffering/vqbufcodes.h",
           "login/logincodes.h"]
# A function name of no family (its third letter names none).
NOFAMILY = "none"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def tablecodes(src):
    """The codes the tables give a text or the headers a name."""
    codes = {int(c) for c in re.findall(r"^\s*\{(-?\d+), \"", read(os.path.join(src, "classes/vqstatustable.cpp")),
                                        re.M)}
    errortext = read(os.path.join(src, "api/base/errortext.cpp"))
    codes |= {int(c) for c in re.findall(r"^\s*\{(-?\d+), (?:anyfamily|\d+), ", errortext, re.M)}
    low, high = re.search(r"if \(code > (-\d+) \|\| code < (-\d+)\) return nullptr;", errortext).groups()
    codes |= set(range(int(high), int(low) + 1))
    for h in HEADERS:
        codes |= {int(c) for c in re.findall(r"constexpr (?:int32_t|int) \w+ = (-\d+);", read(os.path.join(src, h)))}
    return codes


def plain(roff):
    text = re.sub(r"\\f[BIRP]", "", roff)
    text = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), text)
    return text.replace("\\&", "").replace("\\-", "-").replace("\\e", "\\")


def entries(page):
    """code -> the lines of its texts, from the CODES section."""
    lines = page.split("\n.SH CODES\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    out, code = {}, None
    for i, line in enumerate(lines):
        if line == ".TP":
            code = int(plain(lines[i + 1][3:]))
            out[code] = []
        elif code is not None and line != ".br" and not line.startswith((".B ", "\\fI")):
            out[code].append(plain(line))  # a name (in italics) is no text
    return out


def said(vqlogsrv, code, function, root):
    r = subprocess.run([vqlogsrv, "/e", str(code), function], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, VQ_SYSROOT=root))
    return r.stdout.rstrip("\n")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    src, pagepath, vqlogsrv = sys.argv[1:]
    byentry = entries(read(pagepath))
    problems = ["vqcodes.7 has no entry for %d" % c for c in sorted(tablecodes(src) - set(byentry))]
    checked = 0
    with tempfile.TemporaryDirectory() as root:
        for code, lines in byentry.items():
            for line in lines:
                m = re.match(r"^(status table|buffering): (.*)$", line)
                if m:
                    text = m.group(2)
                    nr = re.match(r"^no row \((.*)\)$", text) if m.group(1) == "status table" else None
                    expected = "[%d] %s" % (code, nr.group(1) if nr else text)
                    got = said(vqlogsrv, code, NOFAMILY, root)
                    if got != expected:
                        problems.append("%d: the page says %r, vqlogsrv %r" % (code, expected, got))
                    checked += 1
                    continue
                m = re.match(r"^(.*?)(?:, a function whose name holds (\S+?)(?:, or no function named)?)?: (.*)$", line)
                if not m:
                    problems.append("%d: a line of no known form: %r" % (code, line))
                    continue
                families, part, text = m.groups()
                functions = [part] if part else [p + "x" for p in re.findall(r"\b(vq[a-z]{2}_)", families)]
                if families == "every family":
                    functions = ["vqut_x"]
                for f in functions:
                    got = said(vqlogsrv, code, f, root)
                    if got != "[%d] %s" % (code, text):
                        problems.append("%d for %s: the page says %r, vqlogsrv %r" % (code, f, text, got))
                    checked += 1
    if checked < 500:
        problems.append("only %d texts of vqcodes.7 were checked: the check reads it wrongly" % checked)
    for p in problems:
        print(p)
    if not problems:
        print("%d codes, %d texts checked against vqlogsrv /e" % (len(byentry), checked))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
