#!/usr/bin/env python3
"""The layer rules of the source tree, checked on every run of the suite.

- nothing under api/ includes the buffering: the library reaches its
  buffering only through api/runtime/bufferhooks.h, which buffering/client/
  defines;
- the buffering core (buffering/ but buffering/client/, which vqrelay and
  vqrelayctl compile too) includes nothing of api/: it reaches the library
  through the public header alone;
- the buffering's client half (buffering/client/, built into the library
  only) stands on the connection code: of api/ it includes api/base/ and
  api/runtime/ alone, and reaches the exported functions through the
  public header as well;
- the class library includes only itself and the platform layer;
- the library's layers stand in the order platform <- classes <- api/base <-
  api/runtime <- api/functions: a lower layer never includes a higher one;
- the programs (services/, tools/, registry/) reach vqapi32 through its
  public header include/vqapi32.h, and of its internals through
  api/base/apicodes.h alone (the names of its result codes): they link the
  shared library, which exports nothing else;
- the buffering core calls the library's exported functions only in
  buffering/vqbufbase.cpp, its one door into the library;
- operating-system headers appear only in platform/posix/;
- the clock, sleeping and the environment are read only in platform/;
- every C name of an ordinal table X.ordinals is defined in X.cpp beside it.

Usage: layering_check.py <source root>. Prints each breach and exits 1 when
there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
# The code that goes into the libraries and programs; tests, benchmarks,
# fuzz targets and examples drive it from outside and may use the OS.
PRODUCT = ["api", "buffering", "classes", "include", "login", "platform", "registry", "services", "tools"]
SOURCE = {".c", ".cc", ".cpp", ".h", ".hpp", ".in"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
OS_HEADER = re.compile(
    r"^(unistd|fcntl|pthread|dlfcn|poll|signal|dirent|termios|curses|ncurses|term|netdb|syslog|pwd|grp|"
    r"spawn|sched|semaphore|sys/.*|netinet/.*|arpa/.*|linux/.*|windows|winsock2?)\.h$")
# Calls that read the clock, sleep, or read or change the environment.
OS_CALL = re.compile(
    r"(?<![\w.:>])(?:std::|::)?(?:localtime|localtime_r|gmtime|gmtime_r|mktime|timegm|clock_gettime|"
    r"gettimeofday|getenv|secure_getenv|setenv|unsetenv|putenv|usleep|nanosleep)\s*\("
    # time() and sleep() are also the names of members here: only the C
    # library's spellings count.
    r"|(?:std::|(?<![\w.:>])::)(?:time|sleep)\s*\(|(?<![\w.:>])time\s*\(\s*(?:nullptr|NULL|0|&)"
    r"|std::chrono::(?:system_clock|steady_clock|high_resolution_clock)|std::this_thread::sleep_(?:for|until)")
# The library's layers, lowest first: a unit includes nothing of a layer
# above its own.
LAYERS = ["platform", "classes", "api/base", "api/runtime", "api/functions"]
# The one header of the library's internals that the programs may include.
PROGRAM_DOOR = "api/base/apicodes.h"
PROGRAMS = ["services", "tools", "registry"]
# What the buffering's client half includes of api/.
CLIENT_REACH = ["api/base", "api/runtime"]
# The buffering core's one unit that calls the library.
BUFFERING_DOOR = "buffering/vqbufbase.cpp"
# A call of a function of the C interface (vqsn_putsnapshot, vqut_strerror ...).
API_CALL = re.compile(r"(?<![\w.:>])(vq[a-z]+_[a-z]\w*)\s*\(")
EXPORT = re.compile(r"\bVQ_EXPORT\b[^;{]*?\b(\w+)\s*\(", re.S)


def files(*tops):
    for top in tops:
        base = ROOT / top
        if base.is_dir():
            for p in sorted(base.rglob("*")):
                if p.is_file() and p.suffix in SOURCE:
                    yield p


def rel(p):
    return p.relative_to(ROOT).as_posix()


def under(path, top):
    return path == top or path.startswith(top + "/")


def layer(path):
    """The rank of the layer a source path or include name belongs to, or None."""
    for rank in range(len(LAYERS) - 1, -1, -1):
        if under(path, LAYERS[rank]):
            return rank
    # Headers generated from a template of the class library.
    if "/" not in path and (ROOT / "classes" / (path + ".in")).exists():
        return LAYERS.index("classes")
    return None


def code_lines(p):
    """The file's lines with comments and string literals blanked out."""
    text = p.read_text(encoding="utf-8", errors="replace")
    out, i, n = [], 0, len(text)
    state = None
    buf = []
    while i < n:
        c = text[i]
        if state is None:
            if text.startswith("//", i):
                j = text.find("\n", i)
                i = n if j < 0 else j
                continue
            if text.startswith("/*", i):
                state = "block"
                i += 2
                continue
            if c == '"' or c == "'":
                state = c
                buf.append(c)
                i += 1
                continue
            buf.append(c)
        elif state == "block":
            if text.startswith("*/", i):
                state = None
                i += 2
                continue
            if c == "\n":
                buf.append(c)
        else:
            if c == "\\":
                i += 2
                continue
            if c == state:
                state = None
                buf.append(c)
            elif c == "\n":
                state = None
                buf.append(c)
        i += 1
    out = "".join(buf).split("\n")
    return out


def main():
    breaches = []

    def breach(p, lineno, what):
        breaches.append(f"{rel(p)}:{lineno}: {what}")

    for p in files(*PRODUCT):
        r = rel(p)
        for lineno, line in enumerate(p.read_text(encoding="utf-8", errors="replace").split("\n"), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == '"':
                if under(r, "api") and under(name, "buffering"):
                    breach(p, lineno, f'the library includes the buffering ("{name}"); use api/runtime/bufferhooks.h')
                if under(r, "buffering") and not under(r, "buffering/client") and not under(name, "buffering"):
                    if name not in ("vqapi32.h", "include/vqapi32.h") and not under(name, "platform") \
                            and not under(name, "classes"):
                        breach(p, lineno, f'the buffering core includes "{name}"; it reaches the library through vqapi32.h')
                if under(r, "buffering/client") and under(name, "api") \
                        and not any(under(name, top) for top in CLIENT_REACH):
                    breach(p, lineno, f'the buffering client includes "{name}"; of api/ it reaches '
                                      f'{" and ".join(t + "/" for t in CLIENT_REACH)}, the exported functions '
                                      f'through vqapi32.h')
                if under(r, "classes") and not (under(name, "classes") or under(name, "platform")):
                    # Headers generated from a template of the class library.
                    if not (ROOT / "classes" / (name + ".in")).exists():
                        breach(p, lineno, f'the class library includes "{name}" from outside classes/ and platform/')
                mine, theirs = layer(r), layer(name)
                if mine is not None and theirs is not None and theirs > mine:
                    breach(p, lineno, f'{LAYERS[mine]}/ includes "{name}" of the higher layer {LAYERS[theirs]}/')
                if any(under(r, top) for top in PROGRAMS) and under(name, "api") and name != PROGRAM_DOOR:
                    breach(p, lineno, f'a program includes "{name}"; it reaches vqapi32 through include/vqapi32.h '
                                      f'or {PROGRAM_DOOR}')
            if kind == "<" and OS_HEADER.match(name) and not under(r, "platform/posix"):
                breach(p, lineno, f"operating-system header <{name}> outside platform/posix/")
        if not under(r, "platform"):
            for lineno, line in enumerate(code_lines(p), 1):
                m = OS_CALL.search(line)
                if m:
                    breach(p, lineno, f"clock, sleep or environment call '{m.group(0).strip()}' outside platform/")
        if under(r, "buffering") and not under(r, "buffering/client") and r != BUFFERING_DOOR:
            for lineno, line in enumerate(code_lines(p), 1):
                for m in API_CALL.finditer(line):
                    breach(p, lineno, f"the buffering core calls {m.group(1)} outside {BUFFERING_DOOR}, "
                                      f"its one door into the library")

    for table in sorted(t for top in PRODUCT for t in (ROOT / top).rglob("*.ordinals")):
        unit = table.with_suffix(".cpp")
        defined = set(EXPORT.findall("\n".join(code_lines(unit)))) if unit.exists() else set()
        for lineno, line in enumerate(table.read_text().split("\n"), 1):
            fields = line.split("#", 1)[0].split()
            # C++ names (demangled signatures) are members of their classes,
            # defined with the class.
            if fields and not re.search(r"::|\(", line.split("#", 1)[0]) and fields[0] not in defined:
                breach(table, lineno, f"{fields[0]} is not defined in {rel(unit)}")

    for b in breaches:
        print(b)
    if breaches:
        print(f"{len(breaches)} breach(es) of the layer rules")
        return 1
    print("the layer rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
