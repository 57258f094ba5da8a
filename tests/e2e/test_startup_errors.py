"""Start-up failures: the "[fernhollow] " line, the error page in the window
"main" (680 x 420, no minimum), the app staying up, nothing left running."""

import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def saw(text):
    return lambda run: text in run.stderr


class StartupErrors(unittest.TestCase):
    def check_error_page(self, run, message):
        msg = run.describe()
        self.assertFalse(run.timed_out, msg)
        self.assertIn("[fernhollow] " + message + "\n", run.stderr, msg)
        self.assertTrue(run.alive_at_stop, "the app must stay open on the error page\n" + msg)
        self.assertEqual(run.windows, [{"title": "fernhollow", "width": 680, "height": 420, "min_size": None}], msg)
        self.assertEqual(run.returncode, 0, msg)
        self.assertEqual(run.leftovers, [], msg)

    def test_server_exits_without_a_ready_line(self):
        with harness.Layout(server="none") as lay:
            lay.put_server("#!/bin/sh\necho 'warming up'\necho '{\"ready\":true}'\nexit 3\n")
            message = "the server never reported a port"
            # Well under the 30-second wait: the failure must come at once.
            run = harness.run_app(lay, until=saw("[fernhollow] " + message), settle=1.5, timeout=20,
                                  screenshot="error-page")
            self.check_error_page(run, message)
            err = run.stderr
            self.assertLess(err.index("[fernhollow-server] warming up\n"), err.index("[fernhollow] " + message), err)
            self.assertIn('[fernhollow-server] {"ready":true}\n', err)

    def test_no_server_anywhere(self):
        with harness.Layout(server="none") as lay:
            os.makedirs(lay.path("empty"))
            message = "no sidecar next to the executable and no source at " + lay.path("empty/packages/site/main.tsx")
            run = harness.run_app(lay, env={"FERNHOLLOW_ROOT": lay.path("empty")}, until=saw("[fernhollow] "),
                                  settle=1.0, timeout=20, screenshot="error-page-no-server")
            self.check_error_page(run, message)

    def test_deno_that_cannot_be_started(self):
        with harness.Layout(server="none") as lay:
            run = harness.run_app(lay, env={"DENO_PATH": lay.path("no/deno"), "FERNHOLLOW_ROOT": harness.source_dir()},
                                  until=saw("[fernhollow] "), settle=1.0, timeout=20)
            self.check_error_page(run, "spawn failed: No such file or directory (os error 2)")

    def run_with_root_named(self, lay, name, **kw):
        """Runs the app with FERNHOLLOW_ROOT a new folder `name` holding no server source; checks the error page.
        Returns the folder's path and the run."""
        root = lay.path(name)
        os.makedirs(root)
        message = "no sidecar next to the executable and no source at " + root + "/packages/site/main.tsx"
        run = harness.run_app(lay, env={"FERNHOLLOW_ROOT": root}, until=saw("[fernhollow] "), settle=1.0, timeout=20,
                              **kw)
        self.check_error_page(run, message)
        return root, run

    def test_markup_in_the_message_shows_as_text(self):
        with harness.Layout(server="none") as lay:
            self.run_with_root_named(lay, "<b>bold</b> & 'q'", screenshot="error-page-markup")

    def test_non_ascii_path_reads_as_utf8(self):
        # The page declares no character set; its text must still read as the
        # UTF-8 it is. The app's own message (from its standard error) is
        # shown again by the bridge probe, which builds the same address and
        # reads the page's text back once it has loaded.
        with harness.Layout(server="none") as lay:
            root, run = self.run_with_root_named(lay, "café 漢字")
            shown = run.stderr.split("[fernhollow] ", 1)[1].split("\n", 1)[0]
        probe = subprocess.Popen([os.path.join(harness.build_dir(), "probes", "bridge_probe"), "about:blank",
                                  "--error-page", shown], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 start_new_session=True)
        try:
            line = next((l for l in probe.stdout if l.startswith("TEXT ")), "")
        finally:
            os.killpg(probe.pid, signal.SIGKILL)
            probe.wait()
            probe.stdout.close()
        text = json.loads(line[len("TEXT "):])
        self.assertIn("fernhollow couldn't start", text)
        self.assertIn("no source at " + root + "/packages/site/main.tsx", text)

if __name__ == "__main__":
    harness.main()
