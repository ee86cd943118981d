"""A stand-in for a command-line tool, driven by files in $FAKE_TOOLS_DIR.

Each call appends {"tool", "argv", "pid", "stdin"} to calls.jsonl, writes its pid
to <tool>.pid, sleeps <tool>.sleep seconds if that file exists, prints <tool>.out
(or, when <tool>.by-args.json maps the space-joined arguments to a text, that
text) and <tool>.err and exits with the code in <tool>.rc (0 without it).
"""
import json
import os
import sys
import time
from pathlib import Path


def main():
    tool = sys.argv[1]
    argv = sys.argv[2:]
    base = Path(os.environ["FAKE_TOOLS_DIR"])
    try:
        stdin = os.readlink("/proc/self/fd/0")
    except OSError:
        stdin = None
    with open(base / "calls.jsonl", "a") as f:
        f.write(json.dumps({"tool": tool, "argv": argv, "pid": os.getpid(), "stdin": stdin}) + "\n")
    (base / f"{tool}.pid").write_text(str(os.getpid()))
    sleep = base / f"{tool}.sleep"
    if sleep.exists():
        time.sleep(float(sleep.read_text()))
    out, err = base / f"{tool}.out", base / f"{tool}.err"
    by_args = base / f"{tool}.by-args.json"
    table = json.loads(by_args.read_text()) if by_args.exists() else {}
    if " ".join(argv) in table:
        sys.stdout.write(table[" ".join(argv)])
        sys.stdout.flush()
    elif out.exists():
        sys.stdout.buffer.write(out.read_bytes())
        sys.stdout.flush()
    if err.exists():
        sys.stderr.buffer.write(err.read_bytes())
        sys.stderr.flush()
    rc = base / f"{tool}.rc"
    sys.exit(int(rc.read_text()) if rc.exists() else 0)


main()
