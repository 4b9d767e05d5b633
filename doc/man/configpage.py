#!/usr/bin/env python3
"""Writes the manual page vqconfig(5) from the configuration reference
(doc/configuration.md), so that the page says what the reference says and
nothing else: its paragraphs and lists as they stand, each table row as one
entry (the key, or the variable, as its tag; its description; then each
other column under its heading).

    configpage.py <configuration.md> <vqconfig.5>

The reference's Markdown is the little it uses: "#" and "##" headings,
paragraphs, "- " lists (continued by indented lines), tables, `code`,
**strong** and [text](link).
"""
import re
import sys

TITLE = "VQCONFIG"
NAME = ("vqconfig, VQPC.INI, WIN.INI, vqlogin.ini, vqclient.ini",
        "configuration files and environment of the vq client runtime")
SEEALSO = ["vqrelay(1)", "vqrelayctl(1)", "vqlogsrv(1)", "vqpeek(1)"]


def escaped(text, code=False):
    """Text for roff: backslashes, and a minus sign for every "-" of code
    and for a "-" that begins a word of running text (an option, a
    negative number)."""
    text = text.replace("\\", "\\e")
    if code:
        text = text.replace("-", "\\-")
    else:
        text = re.sub(r'(^|(?<=[\s(\[/"]))-', r"\\-", text)
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)


def inline(text):
    """The inline Markdown of a text as roff font changes."""
    out, pos = [], 0
    for m in re.finditer(r"`([^`]*)`|\*\*([^*]+)\*\*|\[([^\]]+)\]\(([^)]*)\)", text):
        out.append(escaped(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append("\\fB" + escaped(m.group(1), code=True) + "\\fR")
        elif m.group(2) is not None:
            out.append("\\fB" + escaped(m.group(2)) + "\\fR")
        else:
            out.append(escaped(m.group(3)))
        pos = m.end()
    out.append(escaped(text[pos:]))
    return "".join(out)


def textline(text):
    """One line of running text; a leading "." or "'" would be a request."""
    line = inline(text.strip())
    return "\\&" + line if line[:1] in (".", "'") else line


def cells(line):
    """The cells of a table row; a "|" inside code does not split."""
    out, cur, code = [], "", False
    for c in line.strip().strip("|"):
        if c == "`":
            code = not code
        if c == "|" and not code:
            out.append(cur.strip())
            cur = ""
        else:
            cur += c
    out.append(cur.strip())
    return out


def blocks(lines):
    """The reference as blocks: ("title", text), ("section", text),
    ("para", text), ("item", text), ("table", header, rows)."""
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\n")
        if not line.strip():
            i += 1
        elif line.startswith("# "):
            yield ("title", line[2:].strip())
            i += 1
        elif line.startswith("## "):
            yield ("section", line[3:].strip())
            i += 1
        elif line.startswith("|"):
            header = cells(line)
            rows = []
            i += 2  # the header and its rule
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            yield ("table", header, rows)
        elif line.startswith("- "):
            text = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                text.append(lines[i].strip())
                i += 1
            yield ("item", " ".join(text))
        else:
            text = [line]
            i += 1
            while (i < len(lines) and lines[i].strip() and not lines[i].startswith(("#", "|", "- "))):
                text.append(lines[i].strip())
                i += 1
            yield ("para", " ".join(text))


def tablelines(header, rows):
    """Each row as a tagged paragraph: the cells before "default" make the
    tag, the last cell the description, the others follow by heading."""
    lower = [h.lower() for h in header]
    first = lower.index("default") if "default" in lower else 1
    out = []
    for row in rows:
        row = row + [""] * (len(header) - len(row))
        out.append(".TP")
        out.append(" ".join(inline(c) for c in row[:first]))
        out.append(textline(row[-1]))
        for h, c in zip(header[first:-1], row[first:-1]):
            out.append(".br")
            out.append(textline("%s: %s" % (h[:1].upper() + h[1:], c)))
    return out


def page(lines):
    out = ['.\\" Generated from doc/configuration.md by doc/man/configpage.py: edit those.',
           '.TH %s 5 "" "vq" "File Formats"' % TITLE,
           ".nh",
           ".SH NAME",
           "%s \\- %s" % (escaped(NAME[0]), NAME[1]),
           ".SH DESCRIPTION"]
    for block in blocks(lines):
        kind = block[0]
        if kind == "title":
            continue
        if kind == "section":
            # A file's name stands as it is; "Environment variables" is the
            # usual ENVIRONMENT.
            heading = block[1]
            if "." not in heading:
                heading = "ENVIRONMENT" if heading.lower().startswith("environment") else heading.upper()
            out.append(".SH " + escaped(heading))
        elif kind == "para":
            out.append(".PP")
            out.append(textline(block[1]))
        elif kind == "item":
            out.append(".IP \\(bu 2")
            out.append(textline(block[1]))
        else:
            out.extend(tablelines(block[1], block[2]))
    out.append(".SH SEE ALSO")
    out.append(",\n".join(".BR %s (%s)" % tuple(s[:-1].split("(")) for s in SEEALSO))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        text = page(f.readlines())
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
