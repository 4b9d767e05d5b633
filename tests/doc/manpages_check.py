#!/usr/bin/env python3
"""Checks of the manual pages.

    manpages_check.py lint <page>...
        groff formats each page (-man -ww) without a warning; exit 77 (a
        skip) when groff is not installed.
    manpages_check.py options <source root> <build dir> [page dir]
        each program's page names every option the program accepts and no
        other: the options of its OPTIONS section are exactly those its code
        accepts, and every option of its usage output and of its SYNOPSIS is
        among them. The page dir defaults to doc/man of the source root.
    manpages_check.py config <source root> <vqconfig.5>
        the generated vqconfig(5) has an entry for every key and variable of
        doc/configuration.md.

What a program accepts is read from its sources: the service actions of the
service host (the table of words and the words of isoption in
services/vqsvcstatus.cpp) when the program hands its command line to it, and
the cases of the switch on an option's second character; a case whose code
compares the whole option with a word (strcmp(arg + 1, "profile")) accepts
that word, the others their letter.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# program -> (its page, the sources of its own options, the arguments that
# print its usage, or None where there is none).
PROGRAMS = {
    "vqrelay": ("vqrelay.1", ["services/vqrelay.cpp"], ["services/vqrelay", "-?"]),
    "vqlogsrv": ("vqlogsrv.1", ["services/vqlogsrv.cpp", "services/vqlogcheck.cpp"], ["services/vqlogsrv", "-?"]),
    "vqrelayctl": ("vqrelayctl.1", ["tools/vqrelayctl.cpp"], ["tools/vqrelayctl", "-?"]),
    # Its first argument is a server name: there are no options to ask for.
    "vqpeek": ("vqpeek.1", ["tools/vqpeek.cpp"], None),
}
SERVICEHOST = "services/vqsvcstatus.cpp"


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def uncommented(text):
    return re.sub(r"//[^\n]*", "", text)


def block(text, start):
    """The text of the braces that open at or after start."""
    open_ = text.index("{", start)
    depth = 0
    for i in range(open_, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_ + 1:i]
    raise ValueError("unbalanced braces")


def switchoptions(code):
    """The options of every switch on an argument's second character."""
    found = set()
    for m in re.finditer(r"switch\s*\(\s*\w+\[1\]\s*\)", code):
        body = block(code, m.end())
        # The cases that share one piece of code, and that code.
        parts = re.split(r"((?:\s*case\s+'(?:\\.|[^'])'\s*:)+|\s*default\s*:)", body)
        for labels, action in zip(parts[1::2], parts[2::2]):
            letters = re.findall(r"case\s+'((?:\\.|[^']))'", labels)
            if not letters:
                continue  # default
            words = re.findall(r'strcmp\(\s*\w+\s*\+\s*1\s*,\s*"([^"]+)"\s*\)', action)
            if words:
                found.update(w.lower() for w in words)
            else:
                found.update(l.lower() for l in letters)
    return found


def serviceoptions(src):
    code = uncommented(read(os.path.join(src, SERVICEHOST)))
    words = set(re.findall(r'\{\s*"([^"]+)"\s*,\s*action::\w+\s*\}', code))
    words.update(re.findall(r'isoption\(\s*[^,]+,\s*"([^"]+)"\s*\)', code))
    return {w.lower() for w in words}


def accepted(src, sources):
    """The options the program's code accepts."""
    code = "".join(uncommented(read(os.path.join(src, s))) for s in sources)
    found = switchoptions(code)
    if "servicecommand(" in code:
        found |= serviceoptions(src)
    return found


def usageoptions(build, command, root):
    """The options named by the program's usage output."""
    env = dict(os.environ, VQ_SYSROOT=root)
    # Called by its name, as from PATH: the usage names the program as it
    # was called, and a directory in it is no option.
    try:
        r = subprocess.run([os.path.basename(command[0])] + command[1:], executable=os.path.join(build, command[0]),
                           capture_output=True, text=True, env=env, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure(str(e))
    if r.returncode != 0 or not r.stdout.strip():
        raise Failure("%s %s: exit %d, %d bytes of usage\n%s" % (os.path.basename(command[0]), " ".join(command[1:]),
                                                                r.returncode, len(r.stdout), r.stderr))
    return {w.lower() for w in re.findall(r"(?:^|(?<=[\s\[]))[-/](\?|[A-Za-z]+)", r.stdout, re.M)}


class Failure(Exception):
    pass


def sections(page):
    """The page's sections: name -> its lines."""
    out, name = {}, None
    for line in page.splitlines():
        m = re.match(r'^\.SH\s+"?([^"]*)"?\s*$', line)
        if m:
            name = m.group(1).strip().upper()
            out.setdefault(name, [])
        elif name is not None:
            out[name].append(line)
    return out


# An option of a roff line, once its font changes are gone: "\-word",
# "\-\-word" or "/word" that begins a word (after a blank, a bracket, a quote
# or a bar).
OPTION = re.compile(r'(?:^|(?<=[\s\["|(]))(?:(?:\\-){1,2}|/)(\?|[A-Za-z_]+)')


def optionsin(lines):
    found = set()
    for line in lines:
        text = re.sub(r"\\f[BIRP]|\\c", "", line)
        found.update(w.lower() for w in OPTION.findall(text))
    return found


def tagged(lines):
    """The tag lines of the tagged paragraphs (.TP and the .TQ after it)."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.startswith((".TP", ".TQ"))]


def pageoptions(path):
    """The options of the page's OPTIONS tags, and those of its SYNOPSIS."""
    s = sections(read(path))
    return optionsin(tagged(s.get("OPTIONS", []))), optionsin(s.get("SYNOPSIS", []))


def shown(options):
    return ", ".join("-" + o for o in sorted(options)) or "none"


def checkoptions(src, build, pagedir):
    problems, summary = [], []
    with tempfile.TemporaryDirectory() as root:
        for program, (page, sources, usage) in PROGRAMS.items():
            path = os.path.join(pagedir, page)
            code = accepted(src, sources)
            documented, synopsis = pageoptions(path)
            for o in sorted(code - documented):
                problems.append("%s accepts -%s, which %s does not give under OPTIONS" % (program, o, page))
            for o in sorted(documented - code):
                problems.append("%s gives -%s under OPTIONS, which %s does not accept" % (page, o, program))
            for o in sorted(synopsis - documented):
                problems.append("%s names -%s in its SYNOPSIS but not under OPTIONS" % (page, o))
            if usage is not None:
                try:
                    fromusage = usageoptions(build, usage, root)
                except Failure as e:
                    problems.append("the usage of %s could not be read: %s" % (program, e))
                    continue
                for o in sorted(fromusage - documented):
                    problems.append("the usage of %s names -%s, which %s does not give under OPTIONS"
                                    % (program, o, page))
            summary.append("%s: %s" % (page, shown(documented)))
    if not problems:
        print("\n".join(summary))
    return problems


def lint(pages):
    groff = shutil.which("groff")
    if groff is None:
        print("groff is not installed (Debian: groff-base): the manual pages are not checked")
        return 77
    problems = []
    for page in pages:
        r = subprocess.run([groff, "-man", "-ww", "-z", "-Tutf8", page], capture_output=True, text=True)
        if r.returncode != 0 or r.stderr.strip():
            problems.append("%s: groff (exit %d):\n%s" % (page, r.returncode, r.stderr.rstrip()))
    for p in problems:
        print(p)
    return 1 if problems else 0


def checkconfig(src, page):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import configkeys_check
    keys, variables = configkeys_check.documented(os.path.join(src, "doc/configuration.md"))
    tags = set()
    for line in tagged(read(page).splitlines()):
        text = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\e", "\\")
        tags.add(" ".join(text.split()).upper())
    problems = ["vqconfig.5 has no entry for [%s] %s" % k for k in sorted(keys) if "[%s] %s" % k not in tags]
    problems += ["vqconfig.5 has no entry for the variable %s" % v for v in sorted(variables) if v.upper() not in tags]
    if len(keys) < 10:
        problems.append("doc/configuration.md gave only %d keys: the check reads it wrongly" % len(keys))
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    mode = sys.argv[1]
    if mode == "lint":
        return lint(sys.argv[2:])
    if mode == "options" and len(sys.argv) in (4, 5):
        src, build = sys.argv[2], sys.argv[3]
        problems = checkoptions(src, build, sys.argv[4] if len(sys.argv) == 5 else os.path.join(src, "doc/man"))
    elif mode == "config" and len(sys.argv) == 4:
        problems = checkconfig(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
