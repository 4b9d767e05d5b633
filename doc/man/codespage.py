#!/usr/bin/env python3
"""Writes the manual page vqcodes(7) from the tables that give the codes
their texts, so that the page says what vqut_strerror and vqlogsrv /e say
and nothing can drift: every code of the family table and of the buffering
texts (api/base/errortext.cpp) and of the status table
(classes/vqstatustable.cpp), and every code the headers of the library name
(classes/vqcodes.h, api/base/apicodes.h, api/runtime/netresult.h,
buffering/vqbufcodes.h, login/logincodes.h), each with its names, its
families and its texts.

    codespage.py <source root> <vqcodes.7>
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from configpage import escaped  # noqa: E402

ERRORTEXT = "api/base/errortext.cpp"
STATUSTABLE = "classes/vqstatustable.cpp"
NAMEHEADERS = ["classes/vqcodes.h", "api/base/apicodes.h", "api/runtime/netresult.h", "buffering/vqbufcodes.h",
               "login/logincodes.h"]
# The status table's text of a code it has no row for (classes/vqstatus.cpp).
WARNING = -30000

STRING = r'"(?:\\.|[^"\\])*"'


class Failure(Exception):
    pass


def read(src, path):
    with open(os.path.join(src, path), encoding="utf-8") as f:
        return f.read()


def literal(text):
    """The value of adjacent C string literals."""
    parts = re.findall(STRING, text)
    return "".join(bytes(p[1:-1], "utf-8").decode("unicode_escape") for p in parts)


def familynames(code):
    """family number -> its name, from the switch that reads a function
    name's third letter; and the letter of each."""
    names, letters = {}, {}
    for letter, number, name in re.findall(r"case '(\w)': return (\d+);\s*//\s*(.+)", code):
        names[int(number)] = name.strip()
        letters[int(number)] = letter
    m = re.search(r"family (\d+) \(([^)]+)\) has no letter", code)
    if m:
        names[int(m.group(1))] = m.group(2)
    if len(names) < 9:
        raise Failure("%s: %d families found" % (ERRORTEXT, len(names)))
    return names, letters


def prefixes(src):
    """The third letter of an exported function -> its prefixes (vqar_ ...),
    from the public headers."""
    found = {}
    for name in sorted(os.listdir(os.path.join(src, "include"))):
        if name.endswith(".h"):
            for p in re.findall(r"\b(vq[a-z]{2}_)", read(src, "include/" + name)):
                found.setdefault(p[2], set()).add(p)
    return found


def familyrows(code):
    rows = []
    for m in re.finditer(r"\{(-?\d+), (anyfamily|\d+), (nullptr|%s), (true|false), (true|false), (%s)\}"
                         % (STRING, STRING), code):
        rows.append((int(m.group(1)), None if m.group(2) == "anyfamily" else int(m.group(2)),
                     None if m.group(3) == "nullptr" else literal(m.group(3)), m.group(4) == "true",
                     literal(m.group(6))))
    # A row written in another form (wrapped, say) would be missed.
    begun = len(re.findall(r"^\s*\{-?\d+, (?:anyfamily|\d+),", code, re.M))
    if len(rows) < 50 or len(rows) != begun:
        raise Failure("%s: %d family rows read of the %d that begin" % (ERRORTEXT, len(rows), begun))
    return rows


def buffertexts(code):
    m = re.search(r"buffertext\(int32_t code\) \{\s*static const char\* const texts\[\] = \{(.*?)\n  \};", code, re.S)
    if not m:
        raise Failure("%s: no buffering texts found" % ERRORTEXT)
    texts, pending = {}, ""
    for line in m.group(1).splitlines():
        body, _, comment = line.partition("//")
        pending += " ".join(re.findall(STRING, body))
        c = re.match(r"\s*(-\d+)\s*$", comment)
        if c:
            texts[int(c.group(1))] = literal(pending)
            pending = ""
    if len(texts) != 36:
        raise Failure("%s: %d buffering texts found" % (ERRORTEXT, len(texts)))
    return texts


def statusrows(code):
    rows = {int(c): literal(t) for c, t in re.findall(r"\{(-?\d+), ((?:%s\s*)+)\}" % STRING, code)}
    if len(rows) < 400:
        raise Failure("%s: only %d rows found" % (STATUSTABLE, len(rows)))
    return rows


def codenames(src):
    """code -> [(namespace::name, what it says)], the codes of 0 and below."""
    names = {}
    for header in NAMEHEADERS:
        text = read(src, header)
        space = re.search(r"namespace (\w+) \{", text).group(1)
        for name, number, what in re.findall(r"constexpr (?:int32_t|int) (\w+) = (-?\d+);[ \t]*(?://[ \t]*(.*))?",
                                             text):
            if int(number) < 0:
                names.setdefault(int(number), []).append(("%s::%s" % (space, name), what.strip()))
    return names


def order(code):
    return (0, 0) if code == 0 else (1, code) if code > 0 else (2, -code)


def page(src):
    errortext = read(src, ERRORTEXT)
    families, letters = familynames(errortext)
    calls = prefixes(src)
    rows = familyrows(errortext)
    buffering = buffertexts(errortext)
    status = statusrows(read(src, STATUSTABLE))
    names = codenames(src)

    def familyword(f):
        if f is None:
            return "every family"
        known = sorted(calls.get(letters.get(f, ""), ()))
        return "%s (%s)" % (families[f], ", ".join(known)) if known else families[f]

    # One line per text of a code in the family table: the families that give
    # it, and the names it needs.
    bycode = {}
    for code, family, part, ornoname, text in rows:
        lines = bycode.setdefault(code, [])
        condition = ""
        if part is not None:
            condition = ", a function whose name holds %s%s" % (part, ", or no function named" if ornoname else "")
        for entry in lines:
            if entry[1] == condition and entry[2] == text:
                entry[0].append(family)
                break
        else:
            lines.append([[family], condition, text])

    out = [".TH VQCODES 7 \"\" \"vq\" \"Miscellaneous Information\"", ".nh", ".SH NAME",
           "vqcodes \\- the result codes of the vq client runtime: their names, families and texts",
           ".SH DESCRIPTION",
           "The functions of vqapi32, vqlogin and vqreg return 0 for success, positive",
           "numbers for transport and system errors (2: the connection was lost),",
           "and negative numbers for errors of the server, of the arguments or of",
           "the library; codes of \\-30000 and below are warnings, not failures.",
           ".PP",
           "A code's text depends on the family of the function that returned it,",
           "the third letter of its name:",
           ".B vqut_strerror(\\fIcode\\fB, \\fItext\\fB, &\\fIlength\\fB, \"\\fIfunction\\fB\")",
           "gives the family's text where the family has one, else the buffering's",
           "(\\-150 to \\-185), else the status table's; called again for the same code",
           "without a function it walks through every meaning the code has.",
           ".B vqlogsrv /e \\fIcode\\fR [\\fIfunction\\fR]",
           "prints the same from a shell.",
           "A code without a row of its own reads \\(lqUnknown Error\\(rq, below",
           "\\%s \\(lqUnknown Warning\\(rq." % WARNING,
           ".PP",
           "Each entry below gives the code, the names the library's sources give it",
           "(a name and what the library means by it; the same number may have",
           "several), the texts of the families that have one of their own, and the",
           "buffering's and the status table's text.",
           "This page is written from those tables when the runtime is built.",
           ".SH CODES"]
    allcodes = set(bycode) | set(buffering) | set(status) | set(names)
    for code in sorted(allcodes, key=order):
        out.append(".TP")
        out.append(".B " + escaped(str(code), code=True))
        first = True

        def line(text):
            nonlocal first
            if not first:
                out.append(".br")
            first = False
            out.append(text if not text.startswith((".", "'")) else "\\&" + text)

        for name, what in names.get(code, []):
            line("\\fI%s\\fR%s" % (escaped(name), ": " + escaped(what) if what else ""))
        for fams, condition, text in bycode.get(code, []):
            line("%s%s: %s" % (", ".join(familyword(f) for f in fams), escaped(condition), escaped(text)))
        if code in buffering:
            line("buffering: %s" % escaped(buffering[code]))
        if code in status:
            line("status table: %s" % escaped(status[code]))
        elif code <= 0 and code not in buffering:
            line("status table: no row (%s)" % ("Unknown Warning" if code < WARNING else "Unknown Error"))
    out.append(".SH SEE ALSO")
    out.append(".BR vqlogsrv (1),\n.BR vqrelay (1),\n.BR vqconfig (5)")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        text = page(sys.argv[1])
    except Failure as e:
        sys.exit("codespage.py: %s" % e)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
