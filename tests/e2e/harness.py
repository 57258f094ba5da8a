"""End-to-end runs of the real fernhollow binary (python3 standard library only).

    import harness

    with harness.Layout(server="packaged") as lay:   # "packaged": the stand-in server beside
                                                     # the app; "none": no server beside it
        lay.write("notes/a.md", "# A")               # files under lay.root (a temp folder)
        run = harness.run_app(
            lay,
            args=[lay.path("notes/a.md")],           # command-line arguments
            env={"KEY": "value"},                    # added to the environment (None removes)
            cwd=lay.root,                            # working directory (default lay.root)
            scenario="my_scenario.js",               # path, or JS text; see scenarios/lib.js
            until=None,                              # stop condition, a function of the run;
                                                     # default: the scenario reported "done"
            settle=0.0,                              # seconds to wait after `until` holds
            timeout=60,                              # seconds before the harness gives up
            screenshot="name",                       # saves $FH_BUILD_DIR/e2e-shots/name.png
                                                     # (the app's window, else the whole screen)
            stop="sigterm",                          # how the app is ended: "sigterm", "sigint",
                                                     # "sigkill", or "none" to wait for it to
                                                     # end by itself
            before_stop=None)                        # called with the run while the app is still
                                                     # up, after `until`; result in run.before_stop
        run.reports        # [{"name": ..., "value": ...}, ...] in the order they came
        run.report("x")    # the value of the first report named "x" (AssertionError if none)
        run.stderr         # the app's standard error, all of it
        run.returncode     # the app's exit status (negative: the signal that ended it)
        run.windows        # top-level windows seen before the app was ended:
                           # [{"title", "width", "height", "min_size"}]
        run.pid            # the app's process id (for before_stop, e.g.
                           # top_level_windows(run.pid, title=None): any title)
        run.leftovers      # server processes of this run (and their children) still
                           # alive after the app ended; should be []. The harness
                           # kills them, and every other process of the run.
        run.timed_out
        run.alive_at_stop  # the app was still running when the harness came to end it
        run.restarts       # times the app was started again after a failed page load (0 or 1)

How it works. The layout is a temp folder holding a copy of $FH_BIN_DIR/fernhollow
(copied, not linked: the app finds its server through its own resolved path),
optionally the packaged stand-in server $FH_BUILD_DIR/server/fernhollow-server and
the sidecars (quarrystamp, pandoc) found in $FH_BIN_DIR. A scenario is lib.js plus
the scenario's text, written to the layout and named by FERNHOLLOW_E2E_SCRIPT; the
stand-in server (both forms) then adds it to /app and prints each POST /e2e/report
as "E2E-REPORT <json>", which the app relays to its standard error, where the
harness reads it. Every process the run starts carries FH_E2E_RUN=<id> in its
environment, which is how leftovers are found. The app runs on the current DISPLAY.

A scenario's body runs only after its first report, "started" (kept out of
run.reports), went through. A busy machine now and then fails a load inside the
web engine (WebKit prints "internallyFailedLoadTimerFired"); when that message
shows and no "started" came within START_WAIT seconds, nothing of the scenario
has run, and the harness starts the app once more (run.restarts, a note in
run.stderr). Any other missing report still fails the test.

Each test file ends with harness.main(): unittest's main, except that a file
in which a test was skipped (and none failed) exits with SKIP_STATUS, which
ctest shows as "Skipped" (the reasons are in the test's output).

Helpers: deno_path() (the npm-installed Deno), source_dir(), build_dir(), bin_dir(),
Layout.put_server(script_text) (a custom fernhollow-server, e.g. a shell script).
"""

import json
import os
import sys
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT_PREFIX = "[fernhollow-server] E2E-REPORT "
ENGINE_LOAD_FAULT = "internallyFailedLoadTimerFired"
START_WAIT = 20  # seconds a scenario has to report "started" once the engine failed a load
STOP_WAIT = 30   # seconds the app has to end after SIGTERM (a busy machine is slow to stop a server)


SKIP_STATUS = 77  # the e2e tests' SKIP_RETURN_CODE (tests/e2e/CMakeLists.txt)


def main():
    """Runs the calling file's tests; exits 0, 1 (a failure) or SKIP_STATUS (a skip, no failure)."""
    import unittest
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP_STATUS if result.skipped else 0)


def source_dir():
    return os.environ.get("FH_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", ".."))


def build_dir():
    return os.environ.get("FH_BUILD_DIR") or os.path.join(source_dir(), "build", "release")


def bin_dir():
    return os.environ.get("FH_BIN_DIR") or os.path.join(build_dir(), "bin")


def deno_path():
    return os.path.join(source_dir(), "node_modules", ".bin", "deno")


class Layout:
    """A temp folder with bin/fernhollow and, as asked, the server and sidecars beside it."""

    def __init__(self, server="packaged", sidecars=True):
        self.root = tempfile.mkdtemp(prefix="fh-e2e-")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        self.app = os.path.join(self.bin, "fernhollow")
        shutil.copy2(os.path.join(bin_dir(), "fernhollow"), self.app)
        if server == "packaged":
            shutil.copy2(os.path.join(build_dir(), "server", "fernhollow-server"),
                         os.path.join(self.bin, "fernhollow-server"))
        elif server != "none":
            raise ValueError("server must be 'packaged' or 'none'")
        if sidecars:
            for name in ("quarrystamp", "pandoc"):
                src = os.path.join(bin_dir(), name)
                if os.path.exists(src):
                    shutil.copy2(src, os.path.join(self.bin, name))

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, text, mode=None):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def put_server(self, script_text):
        """Places an executable fernhollow-server with the given text beside the app."""
        return self.write("bin/fernhollow-server", script_text, 0o755)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class Run:
    def __init__(self):
        self.reports = []
        self.stderr_lines = []
        self.returncode = None
        self.pid = None
        self.windows = []
        self.leftovers = []
        self.timed_out = False
        self.alive_at_stop = False
        self.started = False
        self.restarts = 0
        self.before_stop = None
        self.lock = threading.Lock()

    @property
    def stderr(self):
        with self.lock:
            return "".join(self.stderr_lines)

    def report(self, name):
        with self.lock:
            for r in self.reports:
                if r.get("name") == name:
                    return r.get("value")
        raise AssertionError("no report %r; reports: %r\n--- stderr ---\n%s" % (name, self.reports, self.stderr))

    def has_report(self, name):
        with self.lock:
            return any(r.get("name") == name for r in self.reports)

    def describe(self):
        return "reports: %r\nwindows: %r\nleftovers: %r\nreturncode: %r timed_out: %r\n--- stderr ---\n%s" % (
            self.reports, self.windows, self.leftovers, self.returncode, self.timed_out, self.stderr)


def _read_stderr(stream, run):
    for raw in iter(stream.readline, b""):
        line = raw.decode("utf-8", "replace")
        with run.lock:
            run.stderr_lines.append(line)
            if line.startswith(REPORT_PREFIX):
                try:
                    r = json.loads(line[len(REPORT_PREFIX):])
                except ValueError:
                    r = {"name": "unreadable-report", "value": line}
                if r.get("name") == "started":
                    run.started = True
                else:
                    run.reports.append(r)
    stream.close()


def processes_with_marker(marker, also=None):
    """Pids of live (not zombie) processes whose environment holds `marker`
    (and `also`, when given)."""
    needles = [marker.encode() + b"\0"] + ([also.encode() + b"\0"] if also else [])
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read()
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        state = stat[stat.rfind(b")") + 2:][:1]
        if state != b"Z" and all(env.startswith(n) or b"\0" + n in env for n in needles):
            found.append(int(entry))
    return found


_WINDOW_RE = re.compile(r'^\s*(0x[0-9a-f]+) "([^"]*)":.*?\s(\d+)x(\d+)[+-]\d+[+-]\d+')


def top_level_windows(pid, title="fernhollow"):
    """Mapped windows of process `pid` titled `title` (None: any title), with their sizes and minimum sizes.
    (Other tests may share the display: windows are told apart by _NET_WM_PID.)"""
    try:
        out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return [], []
    windows, ids = [], []
    for line in out.splitlines():
        m = _WINDOW_RE.match(line)
        if not m or (title is not None and m.group(2) != title):
            continue
        w = {"title": m.group(2), "width": int(m.group(3)), "height": int(m.group(4)), "min_size": None}
        try:
            owner = subprocess.run(["xprop", "-id", m.group(1), "_NET_WM_PID"], capture_output=True, text=True,
                                   timeout=10).stdout
            if not re.search(r"= %d$" % pid, owner.strip()):
                continue
            info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True, timeout=10).stdout
            if "IsViewable" not in info:
                continue  # GTK's hidden leader window carries the title too
            hints = subprocess.run(["xprop", "-id", m.group(1), "WM_NORMAL_HINTS"], capture_output=True,
                                   text=True, timeout=10).stdout
            mm = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
            if mm and (int(mm.group(1)), int(mm.group(2))) != (0, 0):  # 0 by 0 is no minimum
                w["min_size"] = (int(mm.group(1)), int(mm.group(2)))
        except (OSError, subprocess.TimeoutExpired):
            pass
        windows.append(w)
        ids.append(m.group(1))
    return windows, ids


def screenshot(name, window_id="root"):
    shots = os.path.join(build_dir(), "e2e-shots")
    os.makedirs(shots, exist_ok=True)
    path = os.path.join(shots, name + ".png")
    try:
        subprocess.run(["import", "-window", window_id, path], capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return path


def _scenario_file(layout, scenario):
    if os.path.exists(scenario):
        with open(scenario, encoding="utf-8") as f:
            scenario = f.read()
    with open(os.path.join(HERE, "scenarios", "lib.js"), encoding="utf-8") as f:
        lib = f.read()
    text = (lib + "\n(async () => {\nawait started();\n" + scenario + "\n})().then(() => done(), async (e) => {\n"
            "  await report('error', String(e) + (e && e.stack ? '\\n' + e.stack : ''));\n  await done();\n});\n")
    return layout.write("e2e-scenario.js", text)


def _end(proc, marker):
    """Ends an app run before its time: the app, then every process of the run."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=STOP_WAIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for pid in processes_with_marker(marker):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


_STOP_SIGNALS = {"sigterm": signal.SIGTERM, "sigint": signal.SIGINT, "sigkill": signal.SIGKILL}


def run_app(layout, args=(), env=None, cwd=None, scenario=None, until=None, settle=0.0, timeout=60,
            screenshot_name=None, stop="sigterm", before_stop=None, **kw):
    screenshot_name = kw.pop("screenshot", screenshot_name)
    if kw:
        raise TypeError("unknown arguments: %s" % ", ".join(kw))
    if stop not in _STOP_SIGNALS and stop != "none":
        raise ValueError("stop must be one of %s or 'none'" % ", ".join(_STOP_SIGNALS))
    marker = "FH_E2E_RUN=" + uuid.uuid4().hex
    full_env = dict(os.environ)
    for k in ("FERNHOLLOW_ROOT", "DENO_PATH", "FERNHOLLOW_E2E_SCRIPT"):
        full_env.pop(k, None)
    for k, v in (env or {}).items():
        if v is None:
            full_env.pop(k, None)
        else:
            full_env[k] = v
    name, value = marker.split("=", 1)
    full_env[name] = value
    if scenario is not None:
        full_env["FERNHOLLOW_E2E_SCRIPT"] = _scenario_file(layout, scenario)
    if until is None:
        until = (lambda r: r.has_report("done")) if scenario is not None else (lambda r: False)

    run = Run()

    def start():
        proc = subprocess.Popen([layout.app] + list(args), env=full_env, cwd=cwd or layout.root,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        run.pid = proc.pid
        reader = threading.Thread(target=_read_stderr, args=(proc.stderr, run), daemon=True)
        reader.start()
        return proc, reader, time.monotonic()

    proc, reader, started_at = start()
    deadline = started_at + timeout
    while proc.poll() is None and not until(run):
        now = time.monotonic()
        if (scenario is not None and not run.started and run.restarts == 0 and now > started_at + START_WAIT
                and ENGINE_LOAD_FAULT in run.stderr):
            # The page never ran the scenario: the engine failed a load. Once more.
            _end(proc, marker)
            reader.join(timeout=10)
            with run.lock:
                run.stderr_lines.append("--- [harness] no \"started\" report after the engine failed a load;"
                                        " the app is started again ---\n")
            run.restarts += 1
            proc, reader, started_at = start()
            deadline = started_at + timeout
            continue
        if now > deadline:
            run.timed_out = True
            break
        time.sleep(0.05)
    if proc.poll() is None and not run.timed_out and settle:
        time.sleep(settle)
    run.alive_at_stop = proc.poll() is None
    if run.alive_at_stop:
        # The window may still be on its way to the screen on a busy machine.
        seen_by = time.monotonic() + 5
        while True:
            run.windows, ids = top_level_windows(proc.pid)
            if run.windows or time.monotonic() > seen_by or proc.poll() is not None:
                break
            time.sleep(0.1)
        if screenshot_name:
            screenshot(screenshot_name, ids[0] if ids else "root")
        if before_stop:
            run.before_stop = before_stop(run)
    if stop in _STOP_SIGNALS and proc.poll() is None:
        proc.send_signal(_STOP_SIGNALS[stop])
    try:
        proc.wait(timeout=max(10, deadline - time.monotonic()) if stop == "none" else STOP_WAIT)
    except subprocess.TimeoutExpired:
        run.timed_out = True
        proc.kill()
        proc.wait()
    run.returncode = proc.returncode
    reader.join(timeout=10)

    # A server of this run still alive is a leftover (the app gives only its
    # server FERNHOLLOW_EMBEDDED=1). Other processes of the run (the web
    # view's helpers, a session bus started for it) are cleaned up quietly.
    for _ in range(20):
        run.leftovers = processes_with_marker(marker, "FERNHOLLOW_EMBEDDED=1")
        if not run.leftovers:
            break
        time.sleep(0.1)
    for pid in processes_with_marker(marker):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return run


class FakeDesktop:
    """A session bus of the test's own with probes/fake_desktop on it (a
    notification server and a tray host; its text has the options):

        with harness.FakeDesktop("--hung") as desk:
            run = harness.run_app(lay, env={"DBUS_SESSION_BUS_ADDRESS": desk.address}, ...)
            lines = desk.stop()   # ends it; the lines it printed after READY

    Both processes end with the block."""

    def __init__(self, *args):
        self.args = args
        self.bus = self.desk = None

    def __enter__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        try:
            self.address = self.bus.stdout.readline().strip()
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
            self.desk = subprocess.Popen([os.path.join(build_dir(), "probes", "fake_desktop")] + list(self.args),
                                         env=env, stdout=subprocess.PIPE, text=True)
            ready = self.desk.stdout.readline().strip()
            if ready != "READY":
                raise AssertionError("fake_desktop did not start: %r" % ready)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def stop(self):
        """Ends the desktop; the lines it printed."""
        if self.desk.poll() is None:
            self.desk.terminate()
        return self.desk.stdout.read().splitlines()

    def __exit__(self, *exc):
        if self.desk:
            if self.desk.poll() is None:
                self.desk.kill()
            self.desk.wait()
            self.desk.stdout.close()
        self.bus.kill()
        self.bus.wait()
        self.bus.stdout.close()


class ScenarioChecks:
    """Assertions for a unittest.TestCase whose class ran one app with a
    scenario: `app_run` (run_app's result) and `msg` (its description)."""

    def ok(self, name):
        r = self.app_run.report(name)
        self.assertTrue(r["ok"], "%s failed: %r\n%s" % (name, r, self.msg))
        return r["value"]

    def err(self, name):
        r = self.app_run.report(name)
        self.assertFalse(r["ok"], "%s succeeded: %r\n%s" % (name, r, self.msg))
        return r["error"]

    def check_ended_cleanly(self):
        """The run did not time out, reported no error, was still alive when
        asked to stop, exited 0 and left no server behind."""
        self.assertFalse(self.app_run.timed_out, self.msg)
        self.assertFalse(self.app_run.has_report("error"), self.msg)
        self.assertTrue(self.app_run.alive_at_stop, self.msg)
        self.assertEqual(self.app_run.returncode, 0, self.msg)
        self.assertEqual(self.app_run.leftovers, [], "a server outlived the app\n" + self.msg)


# A file that keeps growing, as one a program appends to faster than anyone
# reads it: GROW_START bytes of "x", then GROW_STEP more (sparse) every
# millisecond once a file named `go_name` appears beside it, up to GROW_CAP.
GROW_START = 2 << 20
GROW_STEP = 256 << 10
GROW_CAP = 8 << 30


def start_growing(path, go_name="go.md"):
    """Writes the file and starts its writer; returns the function that stops
    the writer and waits for it."""
    with open(path, "wb") as f:
        f.write(b"x" * GROW_START)
    go = os.path.join(os.path.dirname(path), go_name)
    stop = threading.Event()

    def grow():
        while not os.path.exists(go):
            if stop.wait(0.001):
                return
        fd = os.open(path, os.O_WRONLY)
        size = GROW_START
        while not stop.wait(0.001) and size < GROW_CAP:
            size += GROW_STEP
            os.ftruncate(fd, size)
        os.close(fd)

    writer = threading.Thread(target=grow)
    writer.start()

    def finish():
        stop.set()
        writer.join()
    return finish
