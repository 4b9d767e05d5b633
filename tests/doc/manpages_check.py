#!/usr/bin/env python3
"""Checks of the manual pages.

    manpages_check.py lint <page>...
        groff formats each page (-man -ww) without a warning; exit 77 (a
        skip) when groff is not installed.
    manpages_check.py options <source root> <build dir> [page dir]
        each program's page names every option the program accepts and no
        other: the options of its OPTIONS section are exactly those the
        program takes (and those it takes with any word behind their letter
        are said to be), and every option of its usage output and of its
        SYNOPSIS is among them. The page dir defaults to doc/man of the
        source root.
    manpages_check.py config <source root> <vqconfig.5>
        the generated vqconfig(5) has an entry for every key and variable of
        doc/configuration.md.

What a program accepts is found by running it: every candidate option
(each letter and "?", each of them followed by more letters, the words its
sources compare a whole option with, and the words its page and its usage
name) is given to the program, with a machine root of its own, and the
program's answer tells whether it took it. An option is compared without
regard to case. A page whose OPTIONS say that an option is "chosen by its
second character" declares that each of its own letter options is also
taken with any word behind the letter (-V, -verbose, -Version are -v); a
tag can declare it for one option, written \\-v\\fIword\\fR. The service
actions are not run (they act on the machine root's services): they are
the words of the service host's table and of isoption in
services/vqsvcstatus.cpp, which the program itself reads.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# program -> (its page, the sources of its own options, the arguments that
# print its usage, or None where there is none, and how it refuses an
# option: the line it prints, with %s for the option where it names it,
# and an option it refuses that goes after the candidate, so that nothing
# the candidate leads to runs (vqrelay would start its server); None where
# it has no options).
PROGRAMS = {
    "vqrelay": ("vqrelay.1", ["services/vqrelay.cpp"], ["services/vqrelay", "-?"],
                ("Unrecognized command line option %s\n", "-%")),
    "vqlogsrv": ("vqlogsrv.1", ["services/vqlogsrv.cpp", "services/vqlogcheck.cpp"], ["services/vqlogsrv", "-?"],
                 ("Unrecognized command line option: %s\n", None)),
    "vqrelayctl": ("vqrelayctl.1", ["tools/vqrelayctl.cpp"], ["tools/vqrelayctl", "-?"],
                   ("APIBUFFER: Unrecognized command line option.\n", None)),
    # Its first argument is a server name: there are no options to ask for.
    "vqpeek": ("vqpeek.1", ["tools/vqpeek.cpp"], None, None),
}
# What follows a letter in the candidates that ask whether any word behind
# it is taken.
TAIL = "qzq"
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


def comparedwords(code):
    """The words a program's code compares a whole option with
    (strcmp(arg + 1, "profile")): candidates the letters alone do not
    reach."""
    return {w for w in re.findall(r'strcmp\(\s*\w+\s*\+\s*1\s*,\s*"([^"]+)"\s*\)', code)}


def serviceoptions(src):
    code = uncommented(read(os.path.join(src, SERVICEHOST)))
    words = set(re.findall(r'\{\s*"([^"]+)"\s*,\s*action::\w+\s*\}', code))
    words.update(re.findall(r'isoption\(\s*[^,]+,\s*"([^"]+)"\s*\)', code))
    return {w.lower() for w in words}


def hostsservice(src, sources):
    code = "".join(uncommented(read(os.path.join(src, s))) for s in sources)
    return "servicecommand(" in code, code


def takes(build, command, refusal, option, root):
    """Whether the program takes the option: it does not answer with its
    refusal of that option."""
    line, after = refusal
    args = [option] + ([after] if after else [])
    env = dict(os.environ, VQ_SYSROOT=root)
    try:
        r = subprocess.run([os.path.basename(command[0])] + args, executable=os.path.join(build, command[0]),
                           capture_output=True, text=True, env=env, timeout=60, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure("%s %s: %s" % (os.path.basename(command[0]), option, e))
    return (line % option if "%s" in line else line) not in r.stdout + r.stderr


def accepted(build, command, refusal, candidates, root):
    """The candidates the program takes, lower case; and the letters it
    takes with any word behind them."""
    found, anyword = set(), set()
    for c in sorted(candidates):
        for option in ("-" + c, "-" + c.upper()) if c.isalpha() else ("-" + c,):
            if takes(build, command, refusal, option, root):
                found.add(c)
        if len(c) == 1 and takes(build, command, refusal, "-" + c + TAIL, root):
            anyword.add(c)
    return found, anyword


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


# A tag's option taken with any word behind its letter: \-v\fIword\fR.
ANYWORD = re.compile(r'(?:^|(?<=[\s\["|(]))(?:\\-|/)(\?|[A-Za-z])\\fIword\\f[RP]')


def pageoptions(path):
    """The options of the page's OPTIONS tags, those of its SYNOPSIS, the
    letters its tags declare taken with any word behind them, and whether
    its OPTIONS declare that for every letter option."""
    s = sections(read(path))
    options = s.get("OPTIONS", [])
    tags = tagged(options)
    anyword = {m.lower() for line in tags for m in ANYWORD.findall(line)}
    documented = {o for o in optionsin(tags) if not (o.endswith("word") and o[:-4] in anyword)}
    everyletter = "by its second character" in " ".join(options)
    return documented | anyword, optionsin(s.get("SYNOPSIS", [])), anyword, everyletter


def shown(options):
    return ", ".join("-" + o for o in sorted(options)) or "none"


def checkoptions(src, build, pagedir):
    problems, summary = [], []
    letters = set("abcdefghijklmnopqrstuvwxyz?")
    with tempfile.TemporaryDirectory() as root:
        for program, (page, sources, usage, refusal) in PROGRAMS.items():
            path = os.path.join(pagedir, page)
            documented, synopsis, anyword, everyletter = pageoptions(path)
            hosted, code = hostsservice(src, sources)
            service = serviceoptions(src) if hosted else set()
            try:
                fromusage = usageoptions(build, usage, root) if usage is not None else set()
                if refusal is None:
                    taken, takenanyword = set(), set()
                else:
                    candidates = (letters | {w.lower() for w in comparedwords(code)} | documented | fromusage) - service
                    taken, takenanyword = accepted(build, usage, refusal, candidates, root)
            except Failure as e:
                problems.append("%s could not be run: %s" % (program, e))
                continue
            own = documented - service
            if everyletter:
                anyword = anyword | {o[0] for o in own}
            # A letter taken with any word behind it is taken alone too.
            documented = documented | anyword
            taken |= service
            for o in sorted(taken - documented):
                problems.append("%s accepts -%s, which %s does not give under OPTIONS" % (program, o, page))
            for o in sorted(documented - taken):
                problems.append("%s gives -%s under OPTIONS, which %s does not accept" % (page, o, program))
            for o in sorted(takenanyword - anyword):
                problems.append("%s accepts any word after -%s (-%s%s), which %s does not say"
                                % (program, o, o, TAIL, page))
            for o in sorted(anyword - takenanyword):
                problems.append("%s says that -%s takes any word after it, which %s does not (-%s%s)"
                                % (page, o, program, o, TAIL))
            for o in sorted(synopsis - documented):
                problems.append("%s names -%s in its SYNOPSIS but not under OPTIONS" % (page, o))
            for o in sorted(fromusage - documented):
                problems.append("the usage of %s names -%s, which %s does not give under OPTIONS" % (program, o, page))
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
