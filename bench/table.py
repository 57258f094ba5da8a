#!/usr/bin/env python3
"""The comparison table: the app's page services against what a page or a
program gets without them, each side measured whole, as a user meets it.

  python3 bench/table.py [--quick] [--only ROW[,ROW...]] [--out DIR]

Rows (ROW names for --only in brackets):

  [read]    fs_read_file through the page of the real app (the app binary, a
            real window, the stand-in server's /app with a script added,
            window.fernhollow.invoke timed inside the page) against the same
            page doing fetch(url, {cache: 'no-store'}).text() of the same file
            from a local HTTP server, 1 KB ... 100 MB, interleaved A/B.
  [memory]  The app's UI process, peak resident memory (its own VmHWM) after
            one read of 18 MB (and 100 MB) against the same process idle; the
            same after a fetch of the same file. A fresh app for every sample.
  [steady]  The app's UI process after many calls in a row, each its own page
            call in one app: resident memory (VmRSS) above idle after each of
            30 reads of 18 MB and after each of 30 listings of the 100k tree,
            the resident memory once settled (2 s after the last call) and the
            peak (VmHWM) above idle; targets: settled <= idle + 2x, peak <=
            idle + 5x the file (the reply's JSON text for listings). The same
            30 reads by fetch() of the file for reference. A fresh app for
            every sample.
  [flood]   Trivial calls (plugin:app|version) of the top page while a frame
            of another origin posts keyless 32 MiB strings (then empty ones)
            straight to the app's handler, 8 at a time, 10 rounds: the calls'
            ms during the flood against the same calls with no frame, how long
            the flood lasted and the UI process's peak above idle.
  [events]  A burst of 50,000 new files in a watched folder, until the last
            event has reached a listener in the page: CPU (utime + stime) of
            the app and its WebKit processes against `inotifywait -m -r`
            watching the same burst at the same time; every event once, in
            order (creation order), on both sides.
  [below]   The folder watch alone against inotifywait: bench/watcher_bench,
            its summary lines as it prints them.
  [list]    fs_list_files of 1k, 10k, 100k entries through the page against
            a warm, long-running C++ program (bench/peers/list_inproc.cc)
            calling the library's in-process listing (the same walk, into
            JSON values) and writing the result as JSON text.
            Both are timed the same way: one call inside an already running
            process, by that process's own clock; whole-process timing would
            mostly measure the app's start-up.
  [rtt]     Trivial round trip, plugin:app|version through the page API,
            against a bare WebKitGTK program's script-message echo
            (bench/peers/bare_webkit.c), batches alternating between the two.
  [image]   A trivial call's latency (plugin:app|version through the page
            API, batches of 5 every 20 ms) while the app decodes a 4096 x
            4096 PNG (image from_path) or answers its pixels (image rgba),
            against the same calls on the quiet app. Only batches begun
            before the heavy call's reply came count; the rgba reply is
            230 MB of JSON, which the page's own thread then parses for
            seconds: the batch waiting on that is the row's max.
  [menu]    Trivial round trip, plugin:app|version through the page API, in an
            app whose window shows a menu bar of 10,000 entries (a submenu
            holding 9,999) while the page changes one entry's text again and
            again (plugin:menu|set_text, each sent when the one before
            answered), against the same call in a quiet app; batches
            alternating between the two. Also notes how long setting the bar
            took and how many changes were answered during the busy batches.
  [bigread] fs_read_file of 50, 100, 200, 400 MB through the page against
            fetch() of the same file in the same page, interleaved; while
            each runs, the page sends trivial calls one after another and the
            row shows the longest wait of one, and the CPU of each process.

Each row prints min / median / max of both sides, the ratio of the medians,
the target and the load average (1, 5, 15 min) when it ran. The table is also
written as DIR/table.txt, with a plot of cost against size as DIR/table.png
(default DIR: <build>/bench). Needs a release build (bench targets included),
inotify-tools and python3-matplotlib; runs itself under dbus-run-session when
there is no session bus and under xvfb-run when there is no display.
FH_BUILD_DIR picks another build folder. Test files and listing trees are
made once under /tmp/fh-table-bench and reused.
"""
import argparse
import http.server
import json
import os
import queue
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

# The plot needs Debian's python3-matplotlib: a python3 of its own (pyenv,
# a virtualenv) may not see it, the system's one does.
try:
    import matplotlib  # noqa: F401
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
# One session bus for every program the table starts, ended with it (without
# one, each would start a bus of its own that outlives it).
if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

BUILD = harness.build_dir()
BARE = os.path.join(BUILD, "bench", "bare_webkit")
LIST_INPROC = os.path.join(BUILD, "bench", "list_inproc")
DATA = os.path.join(tempfile.gettempdir(), "fh-table-bench")
CLK_TCK = os.sysconf("SC_CLK_TCK")
KB, MB = 1000, 1000 * 1000


class BenchError(Exception):
    pass


# ---- the driver's server: pages ask it for work, post results, fetch files ----

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, files):
        super().__init__(("127.0.0.1", 0), Handler)
        self.files = files
        self.lock = threading.Lock()
        self.boxes = {}  # page name -> (commands, results)
        with open(os.path.join(HERE, "table_page.js"), encoding="utf-8") as f:
            self.page_js = f.read()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def handle_error(self, request, client_address):
        # A page that goes away mid-request (its app ended) is no error here.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)

    def box(self, who):
        with self.lock:
            return self.boxes.setdefault(who, (queue.Queue(), queue.Queue()))

    def script(self, who):
        return "const BENCH = %s, WHO = %s;\n%s" % (json.dumps(self.base), json.dumps(who), self.page_js)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body are separate writes: without this a small response
    # waits for the client's delayed acknowledgement (40 ms).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def head(self, status, length, ctype):
        self.send_response(status)
        self.send_header("content-type", ctype)
        self.send_header("content-length", str(length))
        self.send_header("cache-control", "no-store")
        self.send_header("access-control-allow-origin", "*")
        self.end_headers()

    def send(self, body, ctype="application/json", status=200):
        body = body.encode() if isinstance(body, str) else body
        self.head(status, len(body), ctype)
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        who = urllib.parse.parse_qs(url.query).get("who", [""])[0]
        if url.path == "/next":
            try:
                cmd = self.server.box(who)[0].get(timeout=15)
            except queue.Empty:
                cmd = {"op": "idle"}
            self.send(json.dumps(cmd))
        elif url.path.startswith("/files/"):
            path = os.path.join(self.server.files, os.path.basename(url.path))
            try:
                f = open(path, "rb")
            except OSError:
                return self.send("not found", "text/plain", 404)
            with f:
                self.head(200, os.fstat(f.fileno()).st_size, "text/markdown; charset=utf-8")
                self.connection.sendfile(f)
        elif url.path == "/peer.html":
            self.send('<!doctype html><meta charset="utf-8"><title>peer</title><script src="/page.js?who=%s"></script>'
                      % urllib.parse.quote(who), "text/html; charset=utf-8")
        elif url.path == "/flood.html":
            q = urllib.parse.parse_qs(url.query)
            self.send(FLOOD_FRAME % (int(q["mib"][0]), int(q["n"][0]), int(q["rounds"][0])),
                      "text/html; charset=utf-8")
        elif url.path == "/page.js":
            self.send(self.server.script(who), "text/javascript; charset=utf-8")
        else:
            self.send("not found", "text/plain", 404)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        who = urllib.parse.parse_qs(url.query).get("who", [""])[0]
        body = self.rfile.read(int(self.headers.get("content-length") or 0))
        if url.path != "/result":
            return self.send("not found", "text/plain", 404)
        self.server.box(who)[1].put(json.loads(body))
        self.send(b"", "text/plain", 204)


# The frame of the flood row: posts strings of MIB MiB (no key: messages the
# app refuses), N at a time, ROUNDS rounds, straight to the app's handler.
FLOOD_FRAME = """<!doctype html><meta charset="utf-8"><body>flood<script>
(async () => {
  const [MIB, N, ROUNDS] = [%d, %d, %d];
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fernhollow;
  const big = 'x'.repeat(MIB * 1024 * 1024);
  parent.postMessage('flood-start', '*');
  for (let r = 0; h && r < ROUNDS; r++) {
    await Promise.all(Array.from({length: N}, (_, i) => h.postMessage(big + r + i).catch(() => {})));
  }
  parent.postMessage('flood-done', '*');
})();
</script>"""


# ---- processes ----

def proc_stat(pid):
    """(ppid, comm, cpu seconds) of a live process, or None."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            s = f.read()
    except OSError:
        return None
    close = s.rfind(b")")
    fields = s[close + 2:].split()
    return int(fields[1]), s[s.find(b"(") + 1:close].decode(errors="replace"), \
        (int(fields[11]) + int(fields[12])) / CLK_TCK


def thread_cpu(pid, tid):
    """CPU seconds (utime + stime) of one thread of a live process."""
    with open("/proc/%d/task/%d/stat" % (pid, tid), "rb") as f:
        s = f.read()
    fields = s[s.rfind(b")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError("no %s for %d" % (key, pid))


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            st = proc_stat(int(entry))
            if st:
                children.setdefault(st[0], []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


class Page:
    """One page's command loop, as seen from the driver."""

    def __init__(self, server, who, proc):
        self.server, self.who, self.proc = server, who, proc
        self.commands, self.results = server.box(who)

    def send(self, op, **args):
        self.commands.put(dict(op=op, **args))

    def receive(self, timeout=300):
        deadline = time.monotonic() + timeout
        while True:
            try:
                r = self.results.get(timeout=1)
                break
            except queue.Empty:
                if self.proc.poll() is not None:
                    raise BenchError("%s ended (status %s)%s" % (self.who, self.proc.returncode, self.describe()))
                if time.monotonic() > deadline:
                    raise BenchError("%s: no answer in %d s%s" % (self.who, timeout, self.describe()))
        if "error" in r:
            raise BenchError("%s: %s" % (self.who, r["error"]))
        return r

    def do(self, op, timeout=300, **args):
        self.send(op, **args)
        return self.receive(timeout)

    def describe(self):
        return ""


class App(Page):
    """The real app (bin/fernhollow beside the packaged stand-in server, as the
    end-to-end tests run it) with the bench's script added to its /app page."""

    def __init__(self, server, who):
        self.layout = harness.Layout(server="packaged", sidecars=False)
        script = self.layout.write("table_page.js", server.script(who))
        self.marker = uuid.uuid4().hex
        env = dict(os.environ, FERNHOLLOW_E2E_SCRIPT=script, FH_E2E_RUN=self.marker)
        for k in ("FERNHOLLOW_ROOT", "DENO_PATH"):
            env.pop(k, None)
        self.stderr = []
        proc = subprocess.Popen([self.layout.app], env=env, cwd=self.layout.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._drain, args=(proc.stderr,), daemon=True).start()
        super().__init__(server, who, proc)
        self.do("hello", timeout=120)

    def _drain(self, stream):
        for line in iter(stream.readline, b""):
            self.stderr.append(line.decode(errors="replace"))

    def describe(self):
        return "\n--- app's standard error (last lines) ---\n" + "".join(self.stderr[-30:])

    def web_pids(self):
        """The app's WebKit processes (web and network), not its server."""
        return [p for p in descendants(self.proc.pid) if (proc_stat(p) or (0, ""))[1].startswith("WebKit")]

    def cpu(self):
        """CPU seconds of the app and of its WebKit processes, by process name."""
        out = {}
        for p in [self.proc.pid] + self.web_pids():
            st = proc_stat(p)
            if st:
                out[st[1]] = out.get(st[1], 0.0) + st[2]
        return out

    def close(self):
        self.commands.put({"op": "quit"})
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for pid in harness.processes_with_marker("FH_E2E_RUN=" + self.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.layout.__exit__(None, None, None)


class BarePeer(Page):
    """bench/peers/bare_webkit on a page of the driver's server."""

    def __init__(self, server, who):
        proc = subprocess.Popen([BARE, server.base + "/peer.html?who=" + urllib.parse.quote(who)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        super().__init__(server, who, proc)
        self.do("hello", timeout=120)

    def close(self):
        self.commands.put({"op": "quit"})
        self.proc.kill()
        self.proc.wait()


# ---- data ----

MD_LINES = [
    "## Notes on the %d%s draft",
    "",
    "A paragraph of plain prose, the kind most documents are made of: words, commas, a full stop.",
    "Some lines carry *emphasis*, **strong text**, `code`, and [links](https://example.org/page?q=1&r=2).",
    "Quotes \"like these\", a back\\slash, a tab\there, and now and then naïve café — “typeset” text.",
    "- a list item",
    "- another, with a trailing number 42",
    "",
    "```js",
    "const x = { \"key\": [1, 2, 3] };",
    "```",
    "",
]


def markdown_file(path, size):
    """A Markdown-like text file of exactly `size` bytes (mostly ASCII)."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    parts, n, i = [], 0, 0
    while n < size:
        line = (MD_LINES[i % len(MD_LINES)] % (i, "th") if i % len(MD_LINES) == 0 else MD_LINES[i % len(MD_LINES)])
        b = (line + "\n").encode()
        parts.append(b)
        n += len(b)
        i += 1
    data = b"".join(parts)[:size]
    # Never end inside a multi-byte character.
    while data and data[-1] & 0xC0 == 0x80 or data and data[-1] >= 0xC0:
        data = data[:-1]
    data += b" " * (size - len(data))
    with open(path, "wb") as f:
        f.write(data)


def listing_tree(entries):
    """A repository-like tree of about `entries` entries (folders of 5-25
    entries up to depth 6, .gitignore files, hidden files, ignored build
    outputs), made once and kept under DATA."""
    root = os.path.join(DATA, "list-%d" % entries)
    stamp = os.path.join(DATA, ".list-%d-v1" % entries)
    if os.path.exists(stamp):
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, ".git"))
    with open(os.path.join(root, ".gitignore"), "w") as f:
        f.write("node_modules/\nbuild/\ndist/\n*.o\n*.tmp\n*.log\n!keep.log\ncoverage/\n**/generated/*.json\n*~\n")
    rng = random.Random(42)
    exts = [".md", ".txt", ".c", ".h", ".json", ".png", ".rs", ".py", ".log", ".o"]
    names = ["src", "docs", "lib", "build", "generated", "assets", "notes", "pkg", "include", "test"]
    made, q, qi = 2, [(root, 0)], 0
    while qi < len(q) and made < entries:
        d, depth = q[qi]
        if rng.randrange(12) == 0:
            with open(os.path.join(d, ".gitignore"), "w") as f:
                f.write("*.png\n!logo.png\nscratch/\n")
            made += 1
        for i in range(5 + rng.randrange(21)):
            if made >= entries:
                break
            if depth < 6 and rng.randrange(4) == 0:
                sub = os.path.join(d, names[rng.randrange(10)] + str(i))
                os.mkdir(sub)
                q.append((sub, depth + 1))
            else:
                name = ("." if rng.randrange(30) == 0 else "") + "file%d%s" % (i, exts[rng.randrange(10)])
                with open(os.path.join(d, name), "w") as f:
                    f.write("x" * rng.randrange(200))
            made += 1
        if qi + 1 == len(q) and made < entries:
            sub = os.path.join(d, "more%d" % qi)
            os.mkdir(sub)
            q.append((sub, 1))
            made += 1
        qi += 1
    open(stamp, "w").close()
    return root


# ---- figures ----

def describe_source():
    r = subprocess.run(["git", "-C", HERE, "describe", "--always", "--dirty"], capture_output=True, text=True)
    return r.stdout.strip() or "(not a git checkout)"


def webkit_version():
    r = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True)
    return r.stdout.strip() or "(unknown)"


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def fmt_size(n):
    if n >= MB:
        return "%g MB" % (n / MB)
    if n >= KB:
        return "%g KB" % (n / KB)
    return "%d B" % n


def fmt_ms(v):
    if v >= 100:
        return "%.0f" % v
    if v >= 10:
        return "%.1f" % v
    if v >= 1:
        return "%.2f" % v
    return "%.3f" % v


class Table:
    def __init__(self):
        self.lines = []
        self.failed = False  # a row's own check failed
        self.series = {}  # plot name -> {side: [(x, min, median, max)]}
        self.steady = {}  # (side, case) -> [(idle MiB, reply bytes, MiB above idle after each call, settled, peak)]

    def out(self, text=""):
        print(text, flush=True)
        self.lines.append(text)

    def row(self, name, case, unit, ours, peer, target=None, note=""):
        """One comparison: both sides' samples, the ratio of the medians."""
        mo, mp = statistics.median(ours), statistics.median(peer)
        ratio = mo / mp if mp else float("inf")
        verdict = ""
        if target is not None:
            verdict = " (target <= %.2fx: %s)" % (target, "met" if ratio <= target else "NOT met")
        self.out("  %-26s %-9s ours %s / %s / %s %s | peer %s / %s / %s %s | ratio %.2fx%s | n=%d/%d | load %s%s" % (
            name, case, fmt_ms(min(ours)), fmt_ms(mo), fmt_ms(max(ours)), unit, fmt_ms(min(peer)), fmt_ms(mp),
            fmt_ms(max(peer)), unit, ratio, verdict, len(ours), len(peer), load(), note))
        return ratio

    def add_point(self, plot, side, x, samples):
        self.series.setdefault(plot, {}).setdefault(side, []).append(
            (x, min(samples), statistics.median(samples), max(samples)))

    def write(self, folder):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "table.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.lines) + "\n")
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            self.out("no plot: python3-matplotlib is missing")
            return
        plots = [p for p in ("read", "list", "ratio", "memory", "steady", "bigread") if p in self.series]
        if not plots:
            return
        cols = min(2, len(plots))
        rows = (len(plots) + cols - 1) // cols
        fig, axes = plt.subplots(rows, cols, figsize=(6.5 * cols, 4.8 * rows), squeeze=False)
        for ax in axes.flat[len(plots):]:
            ax.set_visible(False)
        labels = {
            "read": ("fs_read_file vs fetch().text()", "file size (bytes)", "time per read (ms)"),
            "memory": ("UI process peak memory (VmHWM)", "file size (bytes)", "MiB"),
            "list": ("fs_list_files vs in-process + JSON", "entries", "time per listing (ms)"),
            "ratio": ("ours / peer, medians", "file size (bytes) or entries", "ratio"),
            "steady": ("UI process resident memory above idle (VmRSS)", "calls in a row", "MiB"),
            "bigread": ("large reads, and a trivial call during them", "file size (bytes)", "ms"),
        }
        for ax, plot in zip(axes.flat, plots):
            title, xl, yl = labels[plot]
            for side, pts in self.series[plot].items():
                pts.sort()
                xs = [p[0] for p in pts]
                med = [p[2] for p in pts]
                lo = [p[2] - p[1] for p in pts]
                hi = [p[3] - p[2] for p in pts]
                style = {"linestyle": "--", "color": "gray"} if side.startswith("target") else {}
                ax.errorbar(xs, med, yerr=[lo, hi], marker="o", capsize=3, label=side, **style)
            ax.set_xscale("linear" if plot == "steady" else "log")
            if plot == "ratio":
                ax.axhline(1.0, color="gray", linewidth=1)
                ax.set_ylim(bottom=0)
            elif plot != "steady":
                ax.set_yscale("log")
            ax.set_title(title)
            ax.set_xlabel(xl)
            ax.set_ylabel(yl)
            ax.grid(True, which="both", alpha=0.3)
            ax.legend()
        fig.suptitle("median, min-max bars; load %s" % load())
        fig.tight_layout()
        fig.savefig(os.path.join(folder, "table.png"), dpi=100)
        plt.close(fig)


def interleaved(runs, a, b):
    """Samples of `a` and `b`, alternating which goes first."""
    sa, sb = [], []
    for i in range(runs):
        for f, s in ((a, sa), (b, sb)) if i % 2 == 0 else ((b, sb), (a, sa)):
            s.append(f())
    return sa, sb


# ---- rows ----

def row_read(t, server, opts):
    sizes = [1 * KB, 10 * KB, 100 * KB, 1 * MB, 18 * MB, 100 * MB]
    t.out("fs_read_file through the page vs fetch(url, {cache: 'no-store'}).text() of the same file,")
    t.out("same app, same page, interleaved; ms per read (min / median / max)")
    app = App(server, "app")
    try:
        folder = app.do("invoke", cmd="fs_register_folder", args={"path": server.files})["value"]
        for size in sizes:
            name = "read-%d.md" % size
            markdown_file(os.path.join(server.files, name), size)
            reps = max(1, min(100, 4 * MB // size))
            runs = opts.runs if size < 100 * MB else opts.big_runs

            def ours():
                r = app.do("read", folder=folder, path=name, reps=reps)
                return r["ms"], r["length"]

            def peer():
                r = app.do("fetch", url=server.base + "/files/" + name, reps=reps)
                return r["ms"], r["length"]

            if size < 100 * MB:  # warm (the largest file is slow enough to warm itself)
                ours(), peer()
            a, b = interleaved(runs, ours, peer)
            if {x[1] for x in a} != {x[1] for x in b}:
                raise BenchError("read %s: the two sides got strings of different lengths: %r %r" % (name, a, b))
            a, b = [x[0] for x in a], [x[0] for x in b]
            ratio = t.row("fs_read_file/fetch", fmt_size(size), "ms", a, b,
                  target=1.3 if size in (1 * MB, 18 * MB) else None, note=" (x%d per sample)" % reps if reps > 1 else "")
            t.add_point("read", "fs_read_file (page API)", size, a)
            t.add_point("read", "fetch().text()", size, b)
            t.add_point("ratio", "fs_read_file / fetch (by size)", size, [ratio])
    finally:
        app.close()


def row_memory(t, server, opts):
    sizes = [18 * MB] if opts.quick else [18 * MB, 100 * MB]
    t.out("UI process peak memory (its own VmHWM) after one read by the page, a fresh app per sample;")
    t.out("target: peak <= idle + 5x the file size (idle: the process's resident memory before the read)")
    for size in sizes:
        name = "read-%d.md" % size
        markdown_file(os.path.join(server.files, name), size)
        samples = {"fs_read_file": [], "fetch": []}
        for i in range(opts.mem_runs):
            for side in ("fs_read_file", "fetch") if i % 2 == 0 else ("fetch", "fs_read_file"):
                app = App(server, "mem")
                try:
                    folder = app.do("invoke", cmd="fs_register_folder", args={"path": server.files})["value"]
                    time.sleep(1.0)
                    pid = app.proc.pid
                    idle_rss, idle_hwm = status_kb(pid, "VmRSS"), status_kb(pid, "VmHWM")
                    if side == "fs_read_file":
                        app.do("read", folder=folder, path=name, reps=1)
                    else:
                        app.do("fetch", url=server.base + "/files/" + name, reps=1)
                    hwm = status_kb(pid, "VmHWM")
                finally:
                    app.close()
                samples[side].append((idle_rss, idle_hwm, hwm))
        for side, s in samples.items():
            idle = statistics.median(x[0] for x in s) / 1024
            idle_peak = statistics.median(x[1] for x in s) / 1024
            peaks = [x[2] / 1024 for x in s]
            above = [max(0, x[2] - x[0]) / 1024 for x in s]
            limit = (size * 5) / 2**20
            verdict = ""
            if side == "fs_read_file":
                verdict = " (target above idle <= %.0f MiB: %s)" % (
                    limit, "met" if statistics.median(above) <= limit else "NOT met")
            t.out("  %-26s %-9s idle %.0f MiB (peak so far %.0f) | peak %.0f / %.0f / %.0f MiB | above idle %.0f MiB "
                  "= %.1fx the file%s | n=%d | load %s" % (
                      "UI peak, " + side, fmt_size(size), idle, idle_peak, min(peaks), statistics.median(peaks),
                      max(peaks), statistics.median(above), statistics.median(above) * 2**20 / size, verdict, len(s),
                      load()))
            t.add_point("memory", "after " + side, size, peaks)
            if side == "fs_read_file":
                t.add_point("memory", "target: idle + 5x the file", size, [idle + limit])


def row_steady(t, server, opts):
    calls = 30
    t.out("UI process memory after %d calls in a row, one app per sample: resident (VmRSS) above idle, settled 2 s" % calls)
    t.out("after the last call, and its peak (VmHWM) above idle; targets: settled <= 2x, peak <= 5x the reply")
    name = "read-%d.md" % (18 * MB)
    markdown_file(os.path.join(server.files, name), 18 * MB)
    tree = listing_tree(100000)
    cases = [("fs_read_file", "18 MB", lambda app, f: app.do("read", folder=f, path=name, reps=1)),
             ("fetch", "18 MB", lambda app, f: app.do("fetch", url=server.base + "/files/" + name, reps=1)),
             ("fs_list_files", "100k tree", lambda app, f: app.do("list", folder=f, reps=1, bytes=True))]
    for i in range(opts.mem_runs):
        order = cases if i % 2 == 0 else list(reversed(cases))
        for side, case, once in order:
            app = App(server, "steady")
            try:
                folder = app.do("invoke", cmd="fs_register_folder",
                                args={"path": tree if side == "fs_list_files" else server.files})["value"]
                time.sleep(1.0)
                pid = app.proc.pid
                idle = status_kb(pid, "VmRSS")
                curve, size = [], 18 * MB
                for _ in range(calls):
                    r = once(app, folder)
                    size = r.get("bytes", size)
                    curve.append(max(0, status_kb(pid, "VmRSS") - idle) / 1024)
                time.sleep(2.0)
                settled = max(0, status_kb(pid, "VmRSS") - idle) / 1024
                peak = max(0, status_kb(pid, "VmHWM") - idle) / 1024
            finally:
                app.close()
            t.steady.setdefault((side, case), []).append((idle / 1024, size, curve, settled, peak))
    for (side, case), s in t.steady.items():
        size = statistics.median(x[1] for x in s) / 2**20
        settled = [x[3] for x in s]
        peaks = [x[4] for x in s]
        verdict = ""
        if side != "fetch":
            ok = statistics.median(settled) <= 2 * size and statistics.median(peaks) <= 5 * size
            verdict = " (target settled <= %.0f, peak <= %.0f MiB: %s)" % (2 * size, 5 * size, "met" if ok else "NOT met")
            t.failed = t.failed or not ok
        t.out("  %-26s %-9s idle %.0f MiB | reply %.1f MiB | after %d: settled %.0f / %.0f / %.0f MiB above idle "
              "= %.1fx | peak %.0f / %.0f / %.0f = %.1fx%s | n=%d | load %s" % (
                  "UI steady, " + side, case, statistics.median(x[0] for x in s), size, calls, min(settled),
                  statistics.median(settled), max(settled), statistics.median(settled) / size, min(peaks),
                  statistics.median(peaks), max(peaks), statistics.median(peaks) / size, verdict, len(s), load()))
        for n in range(calls):
            t.add_point("steady", "%s %s" % (side, case), n + 1, [x[2][n] for x in s])
        if side != "fetch":
            for n in (1, calls):
                t.add_point("steady", "target: 2x the reply, %s" % case, n, [2 * size])


def row_flood(t, server, opts):
    mib, n, rounds = 32, 8, 10
    t.out("Trivial calls of the top page while a frame of another origin posts keyless %d MiB strings to the" % mib)
    t.out("app's handler, %d at a time, %d rounds; against the same calls with no frame; ms per call, and the" % (
        n, rounds))
    t.out("UI process's peak (VmHWM) above idle. One app per sample, the flood and the quiet run interleaved")
    frame = "http://localhost:%d/flood.html?mib=%%d&n=%d&rounds=%d" % (server.server_address[1], n, rounds)
    for label, size in (("%d MiB strings" % mib, mib), ("empty strings", 0)):
        flood, quiet, secs, peaks, cpu = [], [], [], [], {}
        for i in range(opts.mem_runs):
            for side in ("flood", "quiet") if i % 2 == 0 else ("quiet", "flood"):
                app = App(server, "flood")
                try:
                    time.sleep(1.0)
                    pid = app.proc.pid
                    idle = status_kb(pid, "VmRSS")
                    if side == "flood":
                        cpu0 = app.cpu()
                        main0 = thread_cpu(pid, pid)
                        r = app.do("flood", frame=frame % size, timeoutMs=120000)
                        for name, v in app.cpu().items():
                            cpu.setdefault(name, []).append(v - cpu0.get(name, 0.0))
                        cpu.setdefault("UI main thread", []).append(thread_cpu(pid, pid) - main0)
                        if not r["done"]:
                            raise BenchError("flood: the frame did not finish in 120 s")
                        flood += r["lat"]
                        secs.append(r["ms"] / 1000)
                        peaks.append(max(0, status_kb(pid, "VmHWM") - idle) / 1024)
                    else:
                        quiet += app.do("flood", frame="", ms=3000, timeoutMs=120000)["lat"]
                finally:
                    app.close()
        t.row("trivial call, frame flood", label, "ms", flood, quiet,
              note=" (flood lasted %s s; UI peak above idle %s MiB)" % (
                  "/".join("%.1f" % x for x in sorted(secs)), "/".join("%.0f" % x for x in sorted(peaks))))
        t.out("  CPU seconds during the flood, by process (median): " + ", ".join(
            "%s %.1f" % (name, statistics.median(v)) for name, v in sorted(cpu.items())))


def burst(root, files, dirs):
    for i in range(files):
        fd = os.open(os.path.join(root, "d%d" % (i % dirs), "f%d.md" % i), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.close(fd)


class Inotifywait:
    """`inotifywait -m -r` on `root`, its output read as it comes; notes the
    moment and its CPU when the last expected CREATE has been printed."""

    def __init__(self, root, expect):
        self.expect, self.count, self.out_of_order, self.dupes, self.last = expect, 0, 0, 0, -1
        self.seen = bytearray(expect)
        self.done = threading.Event()
        self.cpu_at_done = self.t_done = None
        self.proc = subprocess.Popen(["inotifywait", "-m", "-r", "-e", "create,modify,attrib,move,delete", "--format",
                                      "%e %w%f", root], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = b""
        for line in iter(self.proc.stderr.readline, b""):
            said += line
            if b"Watches established" in line:
                break
        else:
            self.proc.wait()
            raise BenchError("inotifywait: %s%s" % (said.decode(errors="replace").strip(), inotify_note()))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in iter(self.proc.stdout.readline, b""):
            if not line.startswith(b"CREATE "):
                continue
            name = line.rsplit(b"/", 1)[-1]
            seq = int(name[1:-4]) if name.startswith(b"f") and name.endswith(b".md\n") else -1
            if seq < 0 or seq >= self.expect or self.seen[seq]:
                self.dupes += 1
                continue
            self.seen[seq] = 1
            self.out_of_order += seq < self.last
            self.last = seq
            self.count += 1
            if self.count == self.expect:
                self.cpu_at_done = proc_stat(self.proc.pid)[2]
                self.t_done = time.monotonic()
                self.done.set()

    def cpu(self):
        return proc_stat(self.proc.pid)[2]

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def inotify_note():
    """How many inotify instances this user holds, against the limit: an
    exhausted limit (processes left behind elsewhere) makes watching fail."""
    try:
        with open("/proc/sys/fs/inotify/max_user_instances") as f:
            limit = int(f.read())
    except OSError:
        return ""
    held = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat("/proc/" + entry).st_uid != os.getuid():
                continue
            fds = os.listdir("/proc/%s/fd" % entry)
        except OSError:
            continue
        for fd in fds:
            try:
                held += os.readlink("/proc/%s/fd/%s" % (entry, fd)) == "anon_inode:inotify"
            except OSError:
                pass
    return " (this user holds %d inotify instances; the limit is %d)" % (held, limit)


def row_events(t, server, opts):
    files, dirs = opts.files, 50
    t.out("A burst of %d new files in %d folders, watched by the app's page and by inotifywait -m -r at once;" % (
        files, dirs))
    t.out("CPU seconds (utime + stime) from the burst's start until the last event reached the page listener")
    t.out("(ours: the app and its WebKit processes) or was printed (inotifywait)")
    app = App(server, "events")
    ours_cpu, peer_cpu, ours_wall, peer_wall, checks, bursts, split = [], [], [], [], [], [], {}
    failed_check = False
    try:
        for run in range(opts.event_runs):
            base = tempfile.mkdtemp(prefix="fh-table-events-")
            root = os.path.join(base, "root")
            os.mkdir(root)
            for d in range(dirs):
                os.mkdir(os.path.join(root, "d%d" % d))
            peer = None
            try:
                folder = app.do("invoke", cmd="fs_register_folder", args={"path": root})["value"]
                peer = Inotifywait(root, files)
                try:
                    app.do("watch", folderId=folder["id"], path=root, expect=files)
                except BenchError as e:
                    raise BenchError(str(e) + inotify_note()) from None
                time.sleep(0.5)
                cpu0, peer0 = app.cpu(), peer.cpu()
                t0 = time.monotonic()
                burst(root, files, dirs)
                t_burst = time.monotonic()
                app.send("watch_wait", timeoutMs=120000)
                got = app.receive(180)
                cpu1, t1 = app.cpu(), time.monotonic()
                for name, v in cpu1.items():
                    split.setdefault(name, []).append(v - cpu0.get(name, 0.0))
                peer.done.wait(60)
                time.sleep(1.0)  # anything late (a duplicate) shows within a few debounce windows
                final = app.do("watch_end", folderId=folder["id"])
                if got["count"] < files:
                    raise BenchError("events: only %d of %d events reached the page in 120 s" % (got["count"], files))
                ours_cpu.append(sum(cpu1.values()) - sum(cpu0.values()))
                bursts.append(t_burst - t0)
                ours_wall.append(t1 - t0)
                if peer.done.is_set():
                    peer_cpu.append(peer.cpu_at_done - peer0)
                    peer_wall.append(peer.t_done - t0)
                exact = final["count"] == files and not (final["dupes"] or final["outOfOrder"] or final["others"])
                checks.append("run %d: page %d events, %d duplicates, %d out of order, %d others (%s); inotifywait "
                              "%d CREATE, %d duplicates, %d out of order" % (
                                  run + 1, final["count"], final["dupes"], final["outOfOrder"], final["others"],
                                  "every event once, in order" if exact else "NOT every event once in order",
                                  peer.count, peer.dupes, peer.out_of_order))
                if not exact:
                    failed_check = True
            finally:
                if peer:
                    peer.close()
                shutil.rmtree(base, ignore_errors=True)
    finally:
        app.close()
    for c in checks:
        t.out("  " + c)
    if failed_check:
        t.failed = True
    if not peer_cpu:
        t.out("  inotifywait never printed every CREATE: no ratio")
        return
    ms = lambda v: [x * 1000 for x in v]  # noqa: E731
    t.row("burst CPU, app+web/inotify", "%dk" % (files // 1000), "ms", ms(ours_cpu), ms(peer_cpu), target=3.0)
    t.out("  ours by process (median ms): " + ", ".join(
        "%s %.0f" % (name, statistics.median(v) * 1000) for name, v in sorted(split.items())))
    t.row("burst wall, to last event", "%dk" % (files // 1000), "ms", ms(ours_wall), ms(peer_wall),
          note=" (making the files took %.0f ms)" % (statistics.median(bursts) * 1000))


def row_below(t, server, opts):
    """The watcher alone, below the page: bench/watcher_bench as it prints it."""
    t.out("Below the page: the folder watch alone vs inotifywait (bench/watcher_bench %d, its summary)" % (
        opts.event_runs))
    prog = os.path.join(BUILD, "bench", "watcher_bench")
    r = subprocess.run([prog, str(opts.event_runs)], capture_output=True, text=True, timeout=900)
    for line in r.stdout.splitlines():
        if line.strip() and not line.startswith("    ") and not line.startswith("run "):
            t.out("  " + line.strip())
    t.out("  (exit status %d%s) | load %s" % (r.returncode, ": not every event exactly once" if r.returncode else "",
                                             load()))


def row_list(t, server, opts):
    sizes = [1000, 10000, 100000]
    t.out("fs_list_files through the page vs the library's in-process listing + JSON text in a warm C++ process")
    t.out("(bench/peers/list_inproc), each timed inside its own process; interleaved; ms per listing")
    app = App(server, "list")
    inproc = subprocess.Popen([LIST_INPROC], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        for n in sizes:
            root = listing_tree(n)
            folder = app.do("invoke", cmd="fs_register_folder", args={"path": root})["value"]
            reps = max(1, 20000 // n)

            def ours():
                r = app.do("list", folder=folder, reps=reps)
                return r["ms"], r["entries"]

            def peer():
                total, entries = 0.0, 0
                for _ in range(reps):
                    inproc.stdin.write(root + "\n")
                    line = inproc.stdout.readline().split()
                    if not line or line[0] == "error":
                        raise BenchError("list_inproc: %s" % " ".join(line))
                    total += float(line[0])
                    entries = int(line[1])
                return total / reps, entries

            ours(), peer()
            a, b = interleaved(opts.runs, ours, peer)
            if len({x[1] for x in a + b}) != 1:
                raise BenchError("list %d: different entry counts: %r %r" % (n, a, b))
            entries = a[0][1]
            a, b = [x[0] for x in a], [x[0] for x in b]
            ratio = t.row("fs_list_files/in-process", "%dk tree" % (n // 1000), "ms", a, b, target=1.25 if n == 100000 else None,
                  note=" (%d entries listed%s)" % (entries, ", x%d per sample" % reps if reps > 1 else ""))
            t.add_point("list", "fs_list_files (page API)", n, a)
            t.add_point("list", "in-process call + JSON", n, b)
            t.add_point("ratio", "fs_list_files / in-process (by entries)", n, [ratio])
    finally:
        inproc.stdin.close()
        inproc.wait()
        app.close()


def row_rtt(t, server, opts):
    t.out("Trivial round trip: plugin:app|version through the page API vs a bare WebKitGTK script-message echo;")
    t.out("both pages alive at once, batches of calls alternating; us per call (mean of each batch)")
    reps = 100
    app = App(server, "rtt-app")
    peer = BarePeer(server, "rtt-peer")
    try:
        ours = lambda: app.do("rtt", reps=reps)["ms"] * 1000  # noqa: E731
        bare = lambda: peer.do("rtt", reps=reps)["ms"] * 1000  # noqa: E731
        ours(), bare()
        a, b = interleaved(opts.rtt_runs, ours, bare)
        t.row("plugin:app|version/echo", "-", "us", a, b, target=1.3, note=" (%d calls per sample)" % reps)
    finally:
        peer.close()
        app.close()


# ---- a trivial call while an image decodes ----

def png_file(path, side):
    """A side x side RGBA PNG (a smooth pattern with some noise in it), made once."""
    if os.path.exists(path):
        return
    import struct
    import zlib
    rng = random.Random(7)
    noise = bytes(rng.randrange(8) for _ in range(side * 4))
    rows = []
    for y in range(side):
        base = bytes(((x * 255 // side) ^ (y & 0xF8)) & 0xFF for x in range(side))
        row = bytearray(side * 4)
        row[0::4] = base
        row[1::4] = bytes((b + y) & 0xFF for b in base[::-1])
        row[2::4] = bytes([y * 255 // side]) * side
        row[3::4] = b"\xff" * side
        rows.append(b"\x00" + bytes(a ^ b for a, b in zip(row, noise[y % 4:] + noise[:y % 4])))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    with open(path + ".tmp", "wb") as f:
        f.write(png)
    os.replace(path + ".tmp", path)


def row_image(t, server, opts):
    t.out("A trivial call (plugin:app|version through the page API) sent while the app decodes a 4096 x 4096")
    t.out("PNG (from_path) or writes out its pixels (rgba), against the same calls on the quiet app; ms per call")
    side = 4096
    path = os.path.join(DATA, "image-%d.png" % side)
    png_file(path, side)
    app = App(server, "image-app")
    try:
        for case in ("from_path", "rgba"):
            busy, quiet, heavy = [], [], []
            for _ in range(opts.image_runs):
                rid = None
                if case == "rgba":
                    rid = app.do("invoke", cmd="plugin:image|from_path", args={"path": path})["value"]
                    cmd, args = "plugin:image|rgba", {"rid": rid}
                else:
                    cmd, args = "plugin:image|from_path", {"path": path}
                r = app.do("busy", cmd=cmd, args=args, per=5, gapMs=20, timeout=600)
                if r.get("heavyError"):
                    raise BenchError("image %s: %s" % (case, r["heavyError"]))
                busy += r["lat"]
                heavy.append(r["heavyMs"])
                for leftover in (rid, r.get("rid")):
                    if isinstance(leftover, int):
                        app.do("invoke", cmd="plugin:resources|close", args={"rid": leftover})
                quiet += app.do("quiet", n=max(20, len(r["lat"])), per=5, gapMs=20)["lat"]
            if not busy:
                raise BenchError("image %s: no trivial call was sent while it ran" % case)
            t.row("version while image", case, "ms", busy, quiet, target=2.0,
                  note=" (5 calls per sample; %s itself: %s / %s / %s ms)" % (
                      case, fmt_ms(min(heavy)), fmt_ms(statistics.median(heavy)), fmt_ms(max(heavy))))
    finally:
        app.close()


def row_bigread(t, server, opts):
    """Large reads through the page against fetch() of the same file, each
    with trivial calls sent one after another while it lasts."""
    sizes = [50 * MB, 100 * MB, 200 * MB] if opts.quick else [50 * MB, 100 * MB, 200 * MB, 400 * MB]
    t.out("Large reads: fs_read_file through the page vs fetch(url, {cache: 'no-store'}).text() of the same file,")
    t.out("same app, same page, interleaved; while each runs, the page sends plugin:app|version calls one after")
    t.out("another (the first 20 ms in): ms per read, then the longest wait of a trivial call during it")
    app = App(server, "bigread")
    medians = {}
    try:
        folder = app.do("invoke", cmd="fs_register_folder", args={"path": server.files})["value"]
        for size in sizes:
            name = "read-%d.md" % size
            markdown_file(os.path.join(server.files, name), size)
            cpu = {"read": {}, "fetch": {}}

            def sample(side):
                cpu0 = app.cpu()
                r = app.do("bigread", timeout=900, side=side, folder=folder, path=name,
                           url=server.base + "/files/" + name, delayMs=20)
                for proc, v in app.cpu().items():
                    cpu[side].setdefault(proc, []).append(v - cpu0.get(proc, 0.0))
                return r["ms"], r["length"], max(r["probes"] or [0.0]), len(r["probes"])

            a, b = interleaved(opts.big_runs, lambda: sample("read"), lambda: sample("fetch"))
            if {x[1] for x in a} != {x[1] for x in b}:
                raise BenchError("bigread %s: the two sides got strings of different lengths: %r %r" % (name, a, b))
            t.row("fs_read_file/fetch", fmt_size(size), "ms", [x[0] for x in a], [x[0] for x in b])
            t.row("  longest trivial call", "during", "ms", [x[2] for x in a], [x[2] for x in b],
                  target=1.0 if size == 200 * MB else None,
                  note=" (trivial calls answered during the read, medians: %d / %d)" % (
                      statistics.median(x[3] for x in a), statistics.median(x[3] for x in b)))
            for side in ("read", "fetch"):
                t.out("    CPU during %-5s (median s): %s" % (side, ", ".join(
                    "%s %.2f" % (proc, statistics.median(v)) for proc, v in sorted(cpu[side].items()))))
            medians[size] = statistics.median(x[0] for x in a)
            t.add_point("bigread", "fs_read_file (page API)", size, [x[0] for x in a])
            t.add_point("bigread", "fetch().text()", size, [x[0] for x in b])
            t.add_point("bigread", "longest trivial call during fs_read_file", size, [x[2] for x in a])
            t.add_point("bigread", "longest trivial call during fetch()", size, [x[2] for x in b])
        for small, big in ((100 * MB, 200 * MB), (200 * MB, 400 * MB)):
            if small in medians and big in medians:
                ratio = medians[big] / medians[small]
                verdict = " (target <= 2.20x: %s)" % ("met" if ratio <= 2.2 else "NOT met") if big == 400 * MB else ""
                t.out("  fs_read_file %s / %s: %.2fx%s" % (fmt_size(big), fmt_size(small), ratio, verdict))
    finally:
        app.close()


def row_menu(t, server, opts):
    t.out("Trivial call (plugin:app|version) while one entry of a 10,000-entry menu bar changes, vs the same call")
    t.out("in a quiet app; batches alternating; ms per call (mean of each batch)")
    reps, entries = 20, 10000
    busy_app = App(server, "menu-busy")
    quiet_app = App(server, "menu-quiet")
    try:
        set_ms = busy_app.do("menu_bar", entries=entries, timeout=900)["ms"]
        changes = []

        def busy():
            r = busy_app.do("rtt_menu", busy=True, reps=reps, timeout=900)
            changes.append(r["changes"])
            return r["ms"]

        quiet = lambda: quiet_app.do("rtt_menu", busy=False, reps=reps)["ms"]  # noqa: E731
        busy(), quiet()
        changes.clear()
        a, b = interleaved(opts.menu_runs, busy, quiet)
        t.row("version/bar changing", "10k", "ms", a, b, target=2.0,
              note=" (%d calls per sample; setting the bar took %s ms; %d changes answered in the busy batches)"
              % (reps, fmt_ms(set_ms), sum(changes)))
    finally:
        quiet_app.close()
        busy_app.close()


ROWS = {"read": row_read, "memory": row_memory, "steady": row_steady, "flood": row_flood, "events": row_events,
        "below": row_below, "list": row_list, "rtt": row_rtt, "image": row_image, "menu": row_menu,
        "bigread": row_bigread}


def main():
    ap = argparse.ArgumentParser(description="The app's page services against their peers; see the module text.")
    ap.add_argument("--quick", action="store_true", help="fewer samples, no 100 MB memory row, a smaller burst")
    ap.add_argument("--only", default=",".join(ROWS), help="rows to run, comma-separated: " + ", ".join(ROWS))
    ap.add_argument("--out", default=os.path.join(BUILD, "bench"), help="folder for table.txt and table.png")
    ap.add_argument("--files", type=int, default=50000, help="files in the event burst")
    opts = ap.parse_args()
    opts.runs = 3 if opts.quick else 5
    opts.big_runs = 1 if opts.quick else 3  # samples of 100 MB reads
    opts.mem_runs = 1 if opts.quick else 3
    opts.event_runs = 1 if opts.quick else 3
    opts.rtt_runs = 15 if opts.quick else 51
    opts.image_runs = 1 if opts.quick else 3
    opts.menu_runs = 5 if opts.quick else 15
    for need in (os.path.join(harness.bin_dir(), "fernhollow"), BARE, LIST_INPROC):
        if not os.access(need, os.X_OK):
            sys.exit("missing %s: build the release preset first (cmake --build build/release)" % need)
    rows = [r.strip() for r in opts.only.split(",") if r.strip()]
    for r in rows:
        if r not in ROWS:
            sys.exit("unknown row %r; rows: %s" % (r, ", ".join(ROWS)))

    os.makedirs(os.path.join(DATA, "files"), exist_ok=True)
    server = Server(os.path.join(DATA, "files"))
    t = Table()
    t.out("fernhollow comparison table — %s, %d cores, load %s at start, build %s" % (
        time.strftime("%Y-%m-%d %H:%M:%S %Z"), os.cpu_count(), load(), BUILD))
    t.out("source %s, WebKitGTK %s" % (describe_source(), webkit_version()))
    t.out("min / median / max of each side, ratio = ours / peer of the medians")
    failed = False
    for r in rows:
        t.out()
        try:
            ROWS[r](t, server, opts)
        except BenchError as e:
            failed = True
            t.out("  row %s failed: %s" % (r, e))
    t.out()
    t.out("load at end %s" % load())
    t.write(opts.out)
    print("written: %s, %s" % (os.path.join(opts.out, "table.txt"), os.path.join(opts.out, "table.png")))
    server.shutdown()
    return 1 if failed or t.failed else 0


if __name__ == "__main__":
    sys.exit(main())
