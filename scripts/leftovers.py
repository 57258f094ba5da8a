#!/usr/bin/env python3
"""Fails when processes of one test run outlived it. Usage: scripts/leftovers.py NAME=VALUE

A process belongs to the run when NAME=VALUE is in its environment (every
process the run starts inherits it; other runs on the machine carry other
values). This program and its ancestors are not counted. Leftovers get a few
seconds to end by themselves; those still there are listed on standard error,
killed, and the program exits 1."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import processes_with_marker  # noqa: E402  (the one reading of /proc for a run's marker)


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                stat = f.read()
        except OSError:
            break
        pid = int(stat[stat.rfind(b")") + 2:].split()[1])
    return pids


def run_processes(marker, skip):
    return [pid for pid in processes_with_marker(marker) if pid not in skip]


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()[:160]
    except OSError:
        return "?"


def main():
    if len(sys.argv) != 2 or "=" not in sys.argv[1]:
        sys.exit(__doc__.splitlines()[0])
    marker, skip = sys.argv[1], ancestors()
    deadline = time.monotonic() + 5
    while True:
        left = run_processes(marker, skip)
        if not left:
            return 0
        if time.monotonic() > deadline:
            break
        time.sleep(0.1)
    print("leftovers: %d process(es) of this test run still running:" % len(left), file=sys.stderr)
    for pid in left:
        print("  %d %s" % (pid, cmdline(pid)), file=sys.stderr)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
