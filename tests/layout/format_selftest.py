#!/usr/bin/env python3
"""The format check names the tracked files clang-format would change, and
only those: not a formatted one, not an untracked one, not a header template."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("format_check.py")
STYLE = "BasedOnStyle: Google\nColumnLimit: 120\n"

FILES = {
    "good.cpp": "int f(int a) { return a + 1; }\n",
    "sub/bad.h": "int   g( int a );\n",
    "sub/bad.c": "int h(void){return 0;}\n",
    "tmpl.h.in": "int   @NAME@ ;\n",
}


def main():
    if shutil.which("clang-format") is None or shutil.which("git") is None:
        print("skipped: clang-format or git is not installed")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        (root / ".clang-format").write_text(STYLE)
        for name, text in FILES.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        subprocess.run(["git", "init", "-q", d], check=True)
        subprocess.run(["git", "-C", d, "add", "."], check=True)
        (root / "untracked.cpp").write_text("int   u ;\n")

        r = subprocess.run([sys.executable, str(CHECK), d], capture_output=True, text=True)
        named = {line.split(":", 1)[0] for line in r.stdout.splitlines() if "place(s)" in line}
        if r.returncode != 1 or named != {"sub/bad.h", "sub/bad.c"}:
            failures.append(f"the unformatted files are not named alone (exit {r.returncode}):\n{r.stdout}")

        for name in ("sub/bad.h", "sub/bad.c"):
            subprocess.run(["clang-format", "-i", "--style=file", name], cwd=d, check=True)
        r = subprocess.run([sys.executable, str(CHECK), d], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append(f"a formatted tree is refused (exit {r.returncode}):\n{r.stdout}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
