"""Reads a systemd unit file as systemd reads the settings the unit tests
use; written from systemd's documented syntax, not from our templates.

  unitfile.py <unit> execstart     the words of the last ExecStart=, each
                                   ended by a NUL (its prefix characters
                                   "-@:+!" dropped)
  unitfile.py <unit> environment   the assignments of every Environment=,
                                   in order, each ended by a NUL
  unitfile.py <unit> <Key>         the last value of Key in [Service] (an
                                   empty line when it is not set)

Lines are taken from [Service]; comments (# or ;) are skipped, a line
ending in a backslash goes on in the next one, words are split as a shell
splits them (double and single quotes, backslash escapes) and "%%" stands
for "%".
"""
import shlex
import sys


def settings(path):
    section = None
    pending = ""
    found = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = pending + raw.rstrip("\n")
            pending = ""
            stripped = line.strip()
            if not stripped or stripped[0] in "#;":
                continue
            if stripped.endswith("\\"):
                pending = stripped[:-1] + " "
                continue
            if stripped.startswith("[") and stripped.endswith("]"):
                section = stripped[1:-1]
                continue
            if section != "Service" or "=" not in stripped:
                continue
            key, value = stripped.split("=", 1)
            found.append((key.strip(), value.strip()))
    return found


def words(value):
    return [w.replace("%%", "%") for w in shlex.split(value)]


def main():
    path, what = sys.argv[1], sys.argv[2]
    found = settings(path)
    if what == "execstart":
        values = [v for k, v in found if k == "ExecStart"]
        if not values:
            sys.exit("%s: no ExecStart=" % path)
        value = values[-1].lstrip("-@:+!")
        sys.stdout.write("".join(w + "\0" for w in words(value)))
    elif what == "environment":
        out = []
        for k, v in found:
            if k == "Environment":
                out.extend(words(v))
        sys.stdout.write("".join(w + "\0" for w in out))
    else:
        values = [v for k, v in found if k == what]
        print(values[-1] if values else "")


if __name__ == "__main__":
    main()
