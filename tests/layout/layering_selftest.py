#!/usr/bin/env python3
"""The layer check finds each kind of breach, and passes a tree that keeps the rules."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("layering_check.py")

CLEAN = {
    "api/functions/vqfoo.cpp": '#include "api/runtime/bufferhooks.h"\nVQ_EXPORT int32_t vqfoo_one(int a) { return a; }\n'
                               '// std::getenv("X") in a comment is no call\nconst char* s = "time(nullptr)";\n',
    "api/functions/vqfoo.ordinals": "# the family\nvqfoo_one 1\n",
    "api/runtime/vqrun.cpp": '#include "api/base/apicodes.h"\n#include "classes/vqstring.h"\n#include "vqversion.h"\n',
    "buffering/vqcore.cpp": '#include "buffering/vqcore.h"\n#include "include/vqapi32.h"\n#include "platform/shm.h"\n'
                            '// vqut_strerror(c) in a comment is no call\nint f() { return VQbufbase::errortext(c); }\n',
    "buffering/vqbufbase.cpp": 'void VQbufbase::log(const char* t) { vqlg_formputlog(t, "VQ-API"); }\n',
    "buffering/client/vqapibufclient.cpp": '#include "api/runtime/bufferhooks.h"\n#include "api/base/connclock.h"\n'
                                           '#include "include/vqapi32.h"\nint f() { return vqsn_putsnapshot(); }\n',
    "classes/vqthing.cpp": '#include "classes/vqthing.h"\n#include "platform/clock.h"\n#include "vqversion.h"\n',
    "classes/vqversion.h.in": "",
    "platform/posix/file.cpp": "#include <unistd.h>\nint f() { return ::sleep(1) + std::getenv(\"A\") != 0; }\n",
    "services/vqsvc.cpp": '#include "include/vqapi32.h"\n#include "api/base/apicodes.h"\n#include "buffering/vqdrain.h"\n'
                          "void VQsvc::run() { sleep(1000); }\n",
}

# Each breach: the file that makes it, and a word of the line the check prints.
BREACHES = [
    ("api/functions/vqbar.cpp", '#include "buffering/vqapibuffer.h"\n', "includes the buffering"),
    ("buffering/vqcore2.cpp", '#include "api/functions/vqut.h"\n', "buffering core includes"),
    ("buffering/client/vqapibufclient.cpp", '#include "api/functions/vqsn.h"\n', "buffering client includes"),
    ("classes/vqother.cpp", '#include "api/base/timecore.h"\n', "class library includes"),
    ("platform/posix/p.cpp", '#include "classes/vqstring.h"\n', "higher layer classes/"),
    ("platform/v.h", '#include "vqversion.h"\n', "higher layer classes/"),
    ("api/base/b.cpp", '#include "api/runtime/library.h"\n', "higher layer api/runtime/"),
    ("api/runtime/r.h", '#include "api/functions/vqut.h"\n', "higher layer api/functions/"),
    ("services/vqsvc2.cpp", '#include "api/functions/vqut.h"\n', "a program includes"),
    ("tools/vqtool.cpp", '#include "api/runtime/library.h"\n', "a program includes"),
    ("registry/vqregx.cpp", '#include "api/base/errortext.h"\n', "a program includes"),
    ("buffering/vqcore3.cpp", 'void f() { (void)vqut_strerror(r, t, &n, "vqsn_putsnapshot"); }\n', "calls vqut_strerror outside"),
    ("login/x.cpp", "#include <sys/mman.h>\n", "operating-system header"),
    ("platform/y.h", "#include <pthread.h>\n", "operating-system header"),
    ("api/runtime/z.cpp", 'int f() { return std::getenv("HOME") != nullptr; }\n', "environment call"),
    ("tools/t.cpp", "long f() { return time(nullptr); }\n", "environment call"),
    ("services/s.cpp", "void f() { std::this_thread::sleep_for(d); }\n", "environment call"),
    ("api/functions/vqfoo.ordinals", "vqfoo_one 1\nvqfoo_two 2\n", "vqfoo_two is not defined"),
]


def check(files):
    """The check's exit code and output on a tree of the given files."""
    with tempfile.TemporaryDirectory() as d:
        for name, text in files.items():
            p = pathlib.Path(d, name)
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        r = subprocess.run([sys.executable, str(CHECK), d], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    failures = []
    code, out = check(CLEAN)
    if code != 0:
        failures.append("a clean tree is refused:\n" + out)
    for name, text, word in BREACHES:
        files = dict(CLEAN)
        files[name] = text
        code, out = check(files)
        if code != 1 or name not in out or word not in out:
            failures.append(f"{name} ({word!r}) not reported:\n{out}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
