#!/usr/bin/env python3
"""Every tracked C and C++ file of the tree is written as the tree's own
.clang-format says.

The templates the build turns into headers (*.h.in) are not C++ until then
and are left out.

Usage: format_check.py <source root>. Prints each file clang-format would
change, with the number of places, and exits 1 when there is one. Exits 77,
which the suite reads as a skip, when clang-format or git is missing or the
root is no git checkout, and says which.
"""
import pathlib
import re
import shutil
import subprocess
import sys

SKIP = 77
PATTERNS = ["*.c", "*.cc", "*.cpp", "*.h", "*.hpp"]
# "path:line:column: error: code should be clang-formatted [...]"
PLACE = re.compile(r"^(.+?):\d+:\d+: (?:error|warning): ", re.M)


def skip(why):
    print(f"skipped: {why}")
    return SKIP


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    formatter = shutil.which("clang-format")
    if formatter is None:
        return skip("clang-format is not installed (the Debian package clang-format brings it)")
    if shutil.which("git") is None:
        return skip("git is not installed, and the tracked files are git's to list")
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--", *PATTERNS], capture_output=True)
    if listed.returncode != 0:
        return skip(f"{root} is no git checkout: {listed.stderr.decode(errors='replace').strip()}")
    names = [n for n in listed.stdout.decode().split("\0") if n]
    if not (root / ".clang-format").is_file():
        print(f"{root}/.clang-format is missing")
        return 1
    version = subprocess.run([formatter, "--version"], capture_output=True, text=True).stdout.strip()
    if not names:
        print("no tracked C or C++ file")
        return 1
    r = subprocess.run([formatter, "--dry-run", "-Werror", "--style=file", *names], cwd=root, capture_output=True,
                       text=True)
    places = {}
    for name in PLACE.findall(r.stderr):
        places[name] = places.get(name, 0) + 1
    if r.returncode == 0 and not places:
        print(f"{len(names)} files are formatted as .clang-format says ({version})")
        return 0
    if not places:
        # clang-format failed without naming a place: its own words say why.
        print(r.stderr)
        return 1
    for name in sorted(places):
        print(f"{name}: {places[name]} place(s) not formatted as .clang-format says")
    print(f"{len(places)} of {len(names)} files are not formatted ({version}); clang-format -i <file> formats one")
    return 1


if __name__ == "__main__":
    sys.exit(main())
