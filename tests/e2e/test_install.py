#!/usr/bin/env python3
"""The installed layout: `cmake --install` into a fresh prefix puts the app,
its sidecars and the resource folder where the app looks for them; with a
packaged server placed next to the installed app, the app starts it and shows
its page, and an export finds the installed renderer."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCENARIO = r"""
report('location', location.href);
report('export', await call('render_markdown', { markdown: '# Installed\n', format: 'html' }));
"""


class Installed(harness.Layout):
    """A temp folder holding an installed prefix; the app is <prefix>/bin/fernhollow."""

    def __init__(self):  # noqa: the base's copying is not wanted here
        self.root = tempfile.mkdtemp(prefix="fh-e2e-install-")
        self.prefix = os.path.join(self.root, "prefix")
        self.install = subprocess.run(["cmake", "--install", harness.build_dir(), "--prefix", self.prefix],
                                      capture_output=True, text=True, timeout=120)
        self.bin = os.path.join(self.prefix, "bin")
        self.app = os.path.join(self.bin, "fernhollow")


class Install(unittest.TestCase):
    def test_installed_app_starts_its_packaged_server_and_shows_the_page(self):
        with Installed() as lay:
            self.assertEqual(lay.install.returncode, 0, lay.install.stdout + lay.install.stderr)
            p = lay.prefix
            for program in ("fernhollow", "quarrystamp"):
                self.assertTrue(os.access(p + "/bin/" + program, os.X_OK), "not installed: bin/" + program)
            self.assertEqual(os.path.realpath(p + "/bin/pandoc"), os.path.realpath(shutil.which("pandoc")))
            self.assertTrue(os.path.isdir(p + "/lib/fernhollow"), "no resource folder lib/fernhollow")

            # The product's packaged server goes next to the app.
            shutil.copy2(os.path.join(harness.build_dir(), "server", "fernhollow-server"),
                         p + "/bin/fernhollow-server")
            run = harness.run_app(lay, scenario=SCENARIO, timeout=60, screenshot="installed-app")
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            self.assertRegex(run.report("location"), r"^http://127\.0\.0\.1:\d+/app$", msg)
            export = run.report("export")
            self.assertTrue(export["ok"], msg)
            self.assertRegex(base64.b64decode(export["value"]["data_b64"]).decode(), r"<h1[^>]*>Installed</h1>")
            self.assertEqual(run.windows, [{"title": "fernhollow", "width": 1100, "height": 760,
                                            "min_size": (720, 480)}], msg)
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], msg)


if __name__ == "__main__":
    harness.main()
