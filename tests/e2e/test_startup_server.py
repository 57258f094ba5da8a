"""Start-up on a working server: the window "main" on /app with the opened
paths, in both server forms, and no server left once the app has ended."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SHOW_PAGE = r"""
const opened = await app.opened;
report('opened', opened);
report('shown', Array.from(document.querySelectorAll('#opened li')).map((li) => li.textContent));
report('location', location.href);
report('take-again', await call('take_opened_paths'));
"""


class PackagedServer(unittest.TestCase):
    def test_window_on_app_with_opened_paths_then_sigterm(self):
        with harness.Layout(server="packaged") as lay:
            lay.write("notes/a.md", "# A\n")
            os.makedirs(lay.path("docs"))
            lay.write("-dash.md", "")
            args = ["--verbose", "notes/a.md", "missing.md", "docs", "-dash.md", "", lay.path("notes/a.md"),
                    "notes/a.md"]
            run = harness.run_app(lay, args=args, scenario=SHOW_PAGE, settle=0.5, timeout=60,
                                  screenshot="stand-in-page")
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            expected = ["notes/a.md", "docs", lay.path("notes/a.md"), "notes/a.md"]
            self.assertEqual(run.report("opened"), expected, msg)
            self.assertEqual(run.report("shown"), expected, msg)
            self.assertRegex(run.report("location"), r"^http://127\.0\.0\.1:[1-9][0-9]*/app$", msg)
            self.assertEqual(run.report("take-again"), {"ok": True, "value": []}, msg)
            self.assertEqual(run.windows, [{"title": "fernhollow", "width": 1100, "height": 760,
                                            "min_size": (720, 480)}], msg)
            self.assertNotIn("[fernhollow] ", run.stderr, msg)
            self.assertNotIn('"ready"', run.stderr, "the ready line must not be relayed\n" + msg)
            self.assertTrue(run.alive_at_stop, msg)
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)

    def test_closing_the_window_stops_the_server(self):
        with harness.Layout(server="packaged") as lay:
            scenario = "await report('closing'); window.close(); await new Promise(() => {});"
            run = harness.run_app(lay, scenario=scenario, until=lambda r: False, stop="none", timeout=30)
            msg = run.describe()
            self.assertTrue(run.has_report("closing"), msg)
            self.assertFalse(run.timed_out, "the app did not end when its window closed\n" + msg)
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)


class DenoServer(unittest.TestCase):
    def test_page_loads_from_the_development_root(self):
        deno = harness.deno_path()
        if not os.path.exists(deno):
            self.skipTest("no Deno at " + deno + " (scripts/deps.sh installs it)")
        with harness.Layout(server="none") as lay:
            lay.write("b.md", "# B\n")
            # No FERNHOLLOW_ROOT: the compiled-in development root (this
            # checkout, which holds deno.json) is the root.
            run = harness.run_app(lay, args=["b.md"], env={"DENO_PATH": deno}, scenario=SHOW_PAGE, settle=0.5,
                                  timeout=90, screenshot="stand-in-page-deno")
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertEqual(run.report("opened"), ["b.md"], msg)
            self.assertTrue(re.match(r"^http://127\.0\.0\.1:\d+/app$", run.report("location")), msg)
            self.assertEqual([(w["width"], w["height"]) for w in run.windows], [(1100, 760)], msg)
            self.assertNotIn("[fernhollow] ", run.stderr, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)


if __name__ == "__main__":
    harness.main()
