#!/usr/bin/env python3
"""Reads at the edges through the page of the real app, one fresh app per
sample, optionally against another build of it (A/B, interleaved):

  [growing] fs_read_file of a file that another program keeps extending
            (2 MiB of text, then 256 KiB more every millisecond, sparse),
            started as soon as the file has begun to grow: time inside the
            page, bytes answered, and the app's peak resident memory (its
            VmHWM at the end of the run).
  [sparse]  fs_read_file of a 2.5 GB sparse file, which no reply can hold:
            time to the error inside the page, and the app's peak resident
            memory.

  python3 bench/file_edges_bench.py [--runs N] [--base BIN_DIR] [--only ROW]

--base names the bin folder of another build (with its fernhollow); each row
then prints both builds and the ratio of the medians (this build / base).
Prints min / median / max and the load average. Runs itself under
dbus-run-session and xvfb-run when needed; FH_BUILD_DIR picks the build.
"""
import argparse
import json
import os
import shutil
import statistics
import sys

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

SPARSE_SIZE = 2_500_000_000
FOLDER_JS = "const folder = { id: '6f1c0000-0000-4000-8000-000000000000', path: FIX.notes, name: 'notes' };\n"

GROW_JS = FOLDER_JS + r"""
await call('fs_write_file', { folder, path: 'go.md', content: '' });
for (let i = 0; ; i++) {
  const s = await call('fs_stat_path', { path: FIX.notes + '/log.md' });
  if (s.ok && s.value.size_bytes > FIX.start) break;
  if (i > 20000) throw new Error('the file never grew');
}
const t0 = performance.now();
const r = await call('fs_read_file', { folder, path: 'log.md' });
report('read', { ok: r.ok, ms: performance.now() - t0, bytes: r.ok ? r.value.length : 0, error: r.error });
"""

SPARSE_JS = FOLDER_JS + r"""
const t0 = performance.now();
const r = await call('fs_read_file', { folder, path: 'huge.md' });
report('read', { ok: r.ok, ms: performance.now() - t0, bytes: 0, error: r.error });
"""


def peak_rss_mib(run):
    with open("/proc/%d/status" % run.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one_run(bin_dir, js, prepare):
    """One fresh app with `bin_dir`'s fernhollow: (ms, bytes, peak RSS MiB, error or None)."""
    old = os.environ.get("FH_BIN_DIR")
    if bin_dir:
        os.environ["FH_BIN_DIR"] = bin_dir
    try:
        lay = harness.Layout(server="packaged")
    finally:
        if bin_dir:
            if old is None:
                os.environ.pop("FH_BIN_DIR")
            else:
                os.environ["FH_BIN_DIR"] = old
    with lay:
        notes = lay.path("notes")
        os.makedirs(notes)
        finish = prepare(notes)
        try:
            run = harness.run_app(lay, scenario="const FIX = %s;\n%s" % (json.dumps({"notes": notes, "start": harness.GROW_START}), js),
                                  timeout=300, before_stop=peak_rss_mib)
        finally:
            finish()
        r = run.report("read")
        return r["ms"], r["bytes"], run.before_stop, None if r["ok"] else r["error"]


def prepare_growing(notes):
    return harness.start_growing(os.path.join(notes, "log.md"))


def prepare_sparse(notes):
    with open(os.path.join(notes, "huge.md"), "wb") as f:
        f.truncate(SPARSE_SIZE)
    return lambda: None


ROWS = {"growing": (GROW_JS, prepare_growing), "sparse": (SPARSE_JS, prepare_sparse)}


def summary(values, fmt="%.0f"):
    return " / ".join(fmt % v for v in (min(values), statistics.median(values), max(values)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--base", help="bin folder of another build to compare with")
    ap.add_argument("--only", default=",".join(ROWS))
    opts = ap.parse_args()
    sides = [("this", None)] + ([("base", opts.base)] if opts.base else [])
    for row in opts.only.split(","):
        js, prepare = ROWS[row]
        samples = {name: [] for name, _ in sides}
        for i in range(opts.runs):
            order = sides if i % 2 == 0 else list(reversed(sides))
            for name, bin_dir in order:
                samples[name].append(one_run(bin_dir, js, prepare))
        print("[%s] ms / MB answered / peak RSS MiB (min / median / max), n=%d, load %.2f %.2f %.2f" % (
            (row, opts.runs) + os.getloadavg()), flush=True)
        for name, _ in sides:
            s = samples[name]
            errors = sorted({e.split(": /")[0] for *_, e in s if e})  # without the run's own path
            print("  %-5s %s ms | %s MB | %s MiB%s" % (
                name, summary([x[0] for x in s]), summary([x[1] / 1e6 for x in s], "%.1f"),
                summary([x[2] for x in s]), (" | errors: " + "; ".join(errors)) if errors else ""), flush=True)
        if opts.base:
            med = lambda name, k: statistics.median([x[k] for x in samples[name]])  # noqa: E731
            print("  ratio this/base: time %.3fx, peak RSS %.2fx" % (
                med("this", 0) / med("base", 0), med("this", 2) / med("base", 2)), flush=True)


if __name__ == "__main__":
    main()
