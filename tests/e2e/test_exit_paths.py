"""The server and the renderer end with the app on every way out: SIGTERM,
SIGINT, the window closed, the app killed with SIGKILL, and the display
killed under it. The server here is the hardest to stop: it ignores SIGTERM
and never looks at its parent (FH_SERVER_STUBBORN), and it reports the
descriptors it was started with, which must be its standard streams only.

This test process makes itself the child subreaper of what it starts, so a
process whose parent died comes to it instead of init. That tells the two
ends apart: on an orderly exit (and on the display's loss) the app itself
must have killed *and reaped* its server, so the server's pid is gone
altogether; where the app was killed, the server must be dead within two
seconds and come to us only to be reaped."""

import ctypes
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
STUBBORN = {"FH_SERVER_STUBBORN": "1"}
GONE_WITHIN = 2.0  # seconds


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def reap_orphans():
    """Reaps every ended child of ours; {pid: wait status}. Call only while
    no subprocess of ours is still being waited for."""
    reaped = {}
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break
        reaped[pid] = status
    return reaped


def exists(pid):
    """True while /proc holds the pid, as a live process or as a zombie."""
    return os.path.exists("/proc/%d" % pid)


def gone_within(pid, seconds, reap=False):
    """Waits for the pid to vanish altogether (not even a zombie). With
    `reap`, orphans that came to us are reaped meanwhile."""
    deadline = time.monotonic() + seconds
    while True:
        if reap:
            reap_orphans()
        if not exists(pid):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


class ExitPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not become_subreaper():
            raise unittest.SkipTest("cannot become a child subreaper")

    def tearDown(self):
        reap_orphans()  # what the harness killed at the end of the run

    def run_with_stubborn_server(self, scenario="", stop="sigterm", **kw):
        with harness.Layout(server="packaged") as lay:
            run = harness.run_app(lay, env=dict(STUBBORN, **kw.pop("env", {})), scenario=scenario, stop=stop,
                                  **kw)
        msg = run.describe()
        self.assertTrue(run.has_report("server-start"), msg)
        start = run.report("server-start")
        self.assertEqual(start["fds"], [0, 1, 2], "the server was given more than its standard streams\n" + msg)
        return run, start["pid"], msg

    def assert_app_reaped_its_server(self, server, msg):
        # Not reaped here: had the app left its server unreaped, the zombie
        # would have come to us and stay.
        self.assertTrue(gone_within(server, GONE_WITHIN),
                        "the server (pid %d) is still there: %s\n%s" % (server, self.describe_pid(server), msg))

    def describe_pid(self, pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().strip()
        except OSError:
            return "gone"

    def test_sigterm_and_sigint(self):
        for stop in ("sigterm", "sigint"):
            with self.subTest(stop=stop):
                run, server, msg = self.run_with_stubborn_server(stop=stop)
                self.assertFalse(run.timed_out, msg)
                self.assertEqual(run.returncode, 0, msg)
                self.assertEqual(run.leftovers, [], msg)
                self.assert_app_reaped_its_server(server, msg)
                reap_orphans()

    def test_window_closed(self):
        scenario = "await report('closing'); window.close(); await new Promise(() => {});"
        run, server, msg = self.run_with_stubborn_server(scenario=scenario, until=lambda r: False, stop="none",
                                                         timeout=60)
        self.assertTrue(run.has_report("closing"), msg)
        self.assertFalse(run.timed_out, "the app did not end when its window closed\n" + msg)
        self.assertEqual(run.returncode, 0, msg)
        self.assertEqual(run.leftovers, [], msg)
        self.assert_app_reaped_its_server(server, msg)

    def test_sigkill_of_the_app(self):
        run, server, msg = self.run_with_stubborn_server(stop="sigkill")
        self.assertEqual(run.returncode, -signal.SIGKILL, msg)
        self.assertEqual(run.leftovers, [], "a server outlived the killed app\n" + msg)
        self.assertTrue(gone_within(server, GONE_WITHIN, reap=True),
                        "the server (pid %d) outlived the killed app: %s\n%s" % (server, self.describe_pid(server),
                                                                                 msg))

    def test_display_killed(self):
        display = PrivateDisplay()
        try:
            saved = os.environ.get("DISPLAY")
            os.environ["DISPLAY"] = display.name  # the harness looks for the window there too
            try:
                run, server, msg = self.run_with_stubborn_server(
                    env={"DISPLAY": display.name}, stop="none", timeout=60,
                    before_stop=lambda r: display.kill())
            finally:
                if saved is None:
                    os.environ.pop("DISPLAY", None)
                else:
                    os.environ["DISPLAY"] = saved
        finally:
            display.kill()
        self.assertTrue(run.alive_at_stop, msg)
        self.assertFalse(run.timed_out, "the app did not end when its display went away\n" + msg)
        self.assertEqual(run.returncode, 1, msg)
        self.assertEqual(run.leftovers, [], msg)
        self.assert_app_reaped_its_server(server, msg)

    @unittest.skipUnless(os.path.exists(os.path.join(harness.bin_dir(), "pandoc")), "no pandoc sidecar in the build")
    def test_renderer_dies_with_a_killed_app(self):
        with harness.Layout(server="packaged") as lay:
            pid_file = lay.path("renderer.pid")
            # A renderer that never finishes and ignores SIGTERM. It drops the
            # harness's run marker, so that only the app's end can end it.
            lay.write("bin/quarrystamp",
                      "#!/bin/sh\ntrap '' TERM\necho $$ > '%s'\nexec env -u FH_E2E_RUN sleep 1000\n" % pid_file,
                      0o755)
            scenario = "call('render_markdown', {markdown: '# x', format: 'html'}); await new Promise(() => {});"
            run = harness.run_app(lay, scenario=scenario, until=lambda r: os.path.exists(pid_file)
                                  and os.path.getsize(pid_file) > 0, stop="sigkill", timeout=60)
            msg = run.describe()
            self.assertFalse(run.timed_out, "the renderer never started\n" + msg)
            with open(pid_file) as f:
                renderer = int(f.read())
        try:
            self.assertEqual(run.returncode, -signal.SIGKILL, msg)
            self.assertTrue(gone_within(renderer, GONE_WITHIN, reap=True),
                            "the renderer (pid %d) outlived the killed app: %s\n%s" % (
                                renderer, self.describe_pid(renderer), msg))
        finally:
            if exists(renderer):
                os.kill(renderer, signal.SIGKILL)


class PrivateDisplay:
    """An Xvfb of this test's own, so that it can be killed under the app."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.kill()
            raise unittest.SkipTest("Xvfb did not start")
        self.name = ":" + number

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
