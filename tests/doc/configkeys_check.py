#!/usr/bin/env python3
"""The configuration reference (doc/configuration.md) names every ini key and
environment variable the code reads, and nothing it does not read.

The keys are taken from the sources: every call of a profile reader (the
platform's getprivateprofilestring/getprivateprofileint and the wrappers
around them) and of an environment reader (getenv and its wrappers). A call
whose section or key is not a string literal is resolved through the table
below; one that cannot be resolved fails the check, so that a new kind of
read cannot slip past it.

A key listed twice in one file's table, or a variable listed twice, is
refused. A documented default that is a plain value (a number, or one text
in backticks) must be the default the code reads with: the literal default
argument of each reader call of that key (none: nothing to compare), or,
for a variable, the value the table ENV_DEFAULTS finds in the code.

    configkeys_check.py <source root> [reference]   (default: doc/configuration.md)
"""
import os
import re
import sys

SOURCES = ["api", "buffering", "classes", "login", "platform", "registry", "services", "tools"]

# Readers: name -> (index of the section argument or a fixed section, index
# of the key argument).
INI_READERS = {
    "getprivateprofilestring": (0, 1),
    "getprivateprofileint": (0, 1),
    "readstring": (0, 1),   # api/runtime/vqconfig.cpp
    "profile": (0, 1),      # login/loginapp.cpp
    "readentry": (1, 2),    # login/serverlist.cpp
    "inistring": ("VQPC", 0),  # api/runtime/messagelog.cpp
    "iniint": ("VQPC", 0),
    "vqpcvalue": ("VQPC", 0),  # login/loginapp.cpp
    "num": ("APIBUFFER", 0),   # buffering/vqbufsettings.cpp
}
ENV_READERS = {"getenv": 0, "fromenv": 0, "envtext": 0, "envvalue": 0}
# The index of the default argument of the readers that take one.
DEFAULT_ARG = {"getprivateprofilestring": 2, "getprivateprofileint": 2, "readstring": 2, "profile": 2,
               "inistring": 1, "iniint": 1, "num": 1}
# A code default that stands for another value: (file, section, key,
# literal) -> the value it gives.
STANDS_FOR = {
    # dstmismatch(): -1, nothing found, gives 0.
    ("api/runtime/vqconfig.cpp", "VQSERVER", "DSTMISMATCH", "-1"): "0",
}
# A variable has no default argument: where the code gives the value of an
# unset one. variable -> (file, regex whose group 1 is it, its documented
# form).
ENV_DEFAULTS = {
    "VQ_SYSROOT": ("platform/posix/sysroot.cpp",
                   r'fromenv\("VQ_SYSROOT"\);\s*return r\.empty\(\) \? std::string\("([^"]*)"\)', "{}"),
    "VQ_WINDIR": ("platform/posix/sysroot.cpp",
                  r'fromenv\("VQ_WINDIR"\);\s*return w\.empty\(\) \? sysroot\(\) \+ "([^"]*)"', "$VQ_SYSROOT{}"),
    "TMPDIR": ("platform/posix/file.cpp", r'getenv\("TMPDIR"\);[^;]*: std::string\("([^"]*)"\)', "{}"),
    "DUZIVIZUROZO": ("services/vqpaths.cpp",
                     r'envvalue\("DUZIVIZUROZO", name\)\) \{\s*systemname_ = "([^"]*)"', "{}"),
}

# Expressions that are not literals: (file, expression) -> the name they
# stand for, or None where a wrapper hands on its own parameter.
RESOLVED = {
    ("buffering/vqbufsettings.cpp", "apibuffer"): "APIBUFFER",
    ("buffering/vqbufsettings.cpp", "key"): None,
    ("api/runtime/vqconfig.cpp", "section"): None,
    ("api/runtime/vqconfig.cpp", "key"): None,
    ("api/runtime/messagelog.cpp", "key"): None,
    ("api/runtime/messagelog.cpp", "name"): None,
    ("login/loginapp.cpp", "section"): None,
    ("login/loginapp.cpp", "key"): None,
    ("login/loginapp.cpp", "nodes.c_str()"): "VQNodeIdentifiers",
    ("login/serverlist.cpp", "section.c_str()"): None,
    ("login/serverlist.cpp", "key.c_str()"): None,
    ("login/serverlist.cpp", "nodes"): "VQNodeIdentifiers",
    ("login/serverlist.cpp", "defaults"): "DEFAULTS",
    ("platform/posix/sysroot.cpp", "name"): None,
    ("platform/posix/environment.cpp", "name"): None,
    ("platform/posix/service.cpp", "launchmarker"): "VQ_SERVICE_LAUNCH",
}
# Keys built from a number: (file, section, expression) -> the key's name.
NUMBERED = {
    ("api/runtime/vqconfig.cpp", "VQNodeIdentifiers", "key"): "VQ<n>",
    ("api/runtime/vqconfig.cpp", "DEFAULTS", "key"): "DSTMISMATCH<n>",
}
PATTERNS = [
    (re.compile(r'^EntryKey\(.*\)(\.c_str\(\))?$'), "VQ<n>"),
    (re.compile(r'^UserKey\(.*\)(\.c_str\(\))?$'), "VQ<n>USER"),
    (re.compile(r'^format\("VQ%d(USER)?",.*\)\.c_str\(\)$'), None),
]


def logintexts(src):
    """login/logintext.cpp's texts by their constant."""
    with open(os.path.join(src, "login/logintext.cpp")) as f:
        return dict(re.findall(r'case (kText\w+): return "([^"]*)";', f.read()))


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at start."""
    args, depth, i, cur, quote = [], 0, start, "", None
    while i < len(text):
        c = text[i]
        if quote:
            cur += c
            if c == "\\":
                cur += text[i + 1]
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            cur += c
        elif c == "(":
            depth += 1
            if depth > 1:
                cur += c
        elif c == ")":
            depth -= 1
            if depth == 0:
                args.append(cur.strip())
                return args
            cur += c
        elif c == "," and depth == 1:
            args.append(cur.strip())
            cur = ""
        else:
            cur += c
        i += 1
    return args


def isdefinition(args):
    return bool(args) and re.match(r'^(const\s+)?(std::string|char|int|int32_t|uint32_t)\b', args[0]) is not None


class Failure(Exception):
    pass


def resolve(rel, expr, texts, where):
    m = re.match(r'^"((?:[^"\\]|\\.)*)"$', expr)
    if m:
        return m.group(1)
    m = re.match(r'^logintext\((kText\w+)\)$', expr)
    if m and m.group(1) in texts:
        return texts[m.group(1)]
    if (rel, expr) in RESOLVED:
        return RESOLVED[(rel, expr)] or ""
    for pattern, name in PATTERNS:
        if pattern.match(expr):
            if name is None:
                name = re.match(r'^format\("([^"]*)"', expr).group(1).replace("%d", "<n>")
            return name
    raise Failure("%s: cannot tell what %s reads: name it in this check's table" % (where, expr))


def literal(expr):
    """The value of a string or integer literal, else None."""
    m = re.match(r'^"((?:[^"\\]|\\.)*)"$', expr)
    if m:
        return re.sub(r'\\(.)', r'\1', m.group(1))
    m = re.match(r'^-?\d+$', expr)
    return str(int(expr)) if m else None


def readsinsources(src):
    """The keys read, the variables read, the problems, and the literal
    defaults each key is read with: (section, key) -> [(where, value)]."""
    texts = logintexts(src)
    keys, env, problems, defaults = set(), set(), [], {}
    names = "|".join(list(INI_READERS) + list(ENV_READERS))
    call = re.compile(r'(?<![\w.])(?:vqplat::|std::)?(%s)\s*\(' % names)
    for top in SOURCES:
        for dirpath, _, files in os.walk(os.path.join(src, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, src)
                with open(path, errors="replace") as f:
                    text = f.read()
                # Comments name readers too; only code counts.
                code = re.sub(r'//[^\n]*', lambda m: " " * len(m.group(0)), text)
                for m in call.finditer(code):
                    reader = m.group(1)
                    # The wrappers' own definitions and declarations.
                    before = code[max(0, m.start() - 40):m.start()]
                    if re.search(r'(std::string|int|int32_t|uint32_t|bool|void|auto)\s*$', before) and reader not in ("getenv",):
                        continue
                    args = arguments(code, m.end() - 1)
                    if isdefinition(args):
                        continue
                    where = "%s:%d" % (rel, code.count("\n", 0, m.start()) + 1)
                    try:
                        if reader in ENV_READERS:
                            v = resolve(rel, args[ENV_READERS[reader]], texts, where)
                            if v:
                                env.add(v)
                            continue
                        sec, key = INI_READERS[reader]
                        section = sec if isinstance(sec, str) else resolve(rel, args[sec], texts, where)
                        if (rel, section, args[key]) in NUMBERED:
                            keyname = NUMBERED[(rel, section, args[key])]
                        else:
                            keyname = resolve(rel, args[key], texts, where)
                        if section and keyname:
                            keys.add((section.upper(), keyname.upper()))
                            value = literal(args[DEFAULT_ARG[reader]]) if reader in DEFAULT_ARG else None
                            if value is not None:
                                value = STANDS_FOR.get((rel, section, keyname, value), value)
                                defaults.setdefault((section.upper(), keyname.upper()), []).append((where, value))
                    except (Failure, IndexError) as e:
                        problems.append(str(e) or "%s: a call of %s without its arguments" % (where, reader))
    return keys, env, problems, defaults


def plain(cell):
    """A default cell that is one value: a number or one text in backticks."""
    m = re.match(r'^(-?\d+)$|^`([^`]*)`$', cell)
    return None if m is None else m.group(1) if m.group(1) is not None else m.group(2)


def documented(path):
    """The rows of the reference: (section, key) or a variable -> a list of
    (line number, file heading, plain default or None)."""
    keys, env = {}, {}
    heading = ""
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.startswith("## "):
                heading = line[3:].strip()
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not line.startswith("|") or len(cells) < 3:
                continue
            m1 = re.match(r'^`\[([^\]]+)\]`$', cells[0])
            m2 = re.match(r'^`([^`]+)`$', cells[1])
            if m1 and m2:
                keys.setdefault((m1.group(1).upper(), m2.group(1).upper()), []).append(
                    (number, heading, plain(cells[2])))
                continue
            m = re.match(r'^`([A-Z_][A-Z0-9_]*)`$', cells[0])
            if m:
                env.setdefault(m.group(1), []).append((number, heading, plain(cells[1])))
    return keys, env


def twice(name, rows, doc):
    """A name listed more than once in one file's table."""
    problems, seen = [], {}
    for number, heading, _ in rows:
        if heading in seen:
            problems.append("%s is listed twice under %s: %s:%d and %s:%d"
                            % (name, heading, doc, seen[heading], doc, number))
        else:
            seen[heading] = number
    return problems


def defaultsdiffer(name, rows, found, doc):
    """The documented plain defaults that are not the code's."""
    problems = []
    for number, _, value in rows:
        if value is None:
            continue
        for where, code in found:
            if code != value:
                problems.append("%s: %s:%d gives the default %s, the code %s (%s)"
                                % (name, doc, number, value, code, where))
    return problems


def envdefaults(src, docenv):
    """The code's default of each variable of ENV_DEFAULTS: name -> [(where, value)]."""
    found, problems = {}, []
    for name, (rel, pattern, form) in ENV_DEFAULTS.items():
        with open(os.path.join(src, rel)) as f:
            text = f.read()
        m = re.search(pattern, text)
        if m is None:
            problems.append("cannot find the default of %s in %s: correct ENV_DEFAULTS" % (name, rel))
            continue
        found[name] = [("%s:%d" % (rel, text.count("\n", 0, m.start(1)) + 1), form.format(m.group(1)))]
    for name, rows in sorted(docenv.items()):
        if name not in ENV_DEFAULTS and any(value is not None for _, _, value in rows):
            problems.append("the environment variable %s has a documented default: name where the code "
                            "gives it in ENV_DEFAULTS" % name)
    return found, problems


def main():
    src = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(src, "doc/configuration.md")
    docname = os.path.relpath(path, src) if len(sys.argv) <= 2 else path
    read, readenv, problems, codedefaults = readsinsources(src)
    dockeys, docvars = documented(path)
    doc, docenv = set(dockeys), set(docvars)
    for (s, k), rows in sorted(dockeys.items()):
        problems += twice("[%s] %s" % (s, k), rows, docname)
        problems += defaultsdiffer("[%s] %s" % (s, k), rows, codedefaults.get((s, k), []), docname)
    envfound, envproblems = envdefaults(src, docvars)
    problems += envproblems
    for v, rows in sorted(docvars.items()):
        problems += twice("the environment variable " + v, rows, docname)
        problems += defaultsdiffer("the environment variable " + v, rows, envfound.get(v, []), docname)
    for s, k in sorted(read - doc):
        problems.append("[%s] %s is read but not in doc/configuration.md" % (s, k))
    for s, k in sorted(doc - read):
        problems.append("[%s] %s is in doc/configuration.md but nothing reads it" % (s, k))
    for v in sorted(readenv - docenv):
        problems.append("the environment variable %s is read but not in doc/configuration.md" % v)
    for v in sorted(docenv - readenv):
        problems.append("the environment variable %s is in doc/configuration.md but nothing reads it" % v)
    if len(read) < 10 or len(readenv) < 3:
        problems.append("the sources gave only %d keys and %d variables: the reader list is out of date"
                        % (len(read), len(readenv)))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("doc/configuration.md names the %d ini keys and %d environment variables the code reads"
          % (len(read), len(readenv)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
