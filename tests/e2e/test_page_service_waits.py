"""Page services that would wait leave the main thread: while one call waits
on a pipe or on a hung notification server, every other call of the page is
answered first, the waiting call ends with a clear error, and SIGTERM still
ends the app."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

# Starts the waiting call, then, while it waits, a trivial call and one more
# of the same service; notes the order the replies came in. The caps are
# far past what a working app needs: without them a broken one would never
# let the scenario report.
WHILE_WAITING = r"""
const order = [];
const settle = (name, promise) => promise.then((r) => { order.push(name); return r; });
const cap = (ms) => new Promise((r) => setTimeout(() => r({ok: false, error: 'no answer within ' + ms + ' ms'}), ms));
const slow = settle('slow', call(SLOW_CMD, SLOW_ARGS));
await sleep(300);
const trivial = await Promise.race([settle('trivial', call('plugin:app|version')), cap(20000)]);
const sibling = await Promise.race([settle('sibling', call(SIBLING_CMD, SIBLING_ARGS)), cap(20000)]);
const slowReply = await Promise.race([slow, cap(40000)]);
report('replies', {slow: slowReply, trivial, sibling, order});
"""


def scenario(slow_cmd, slow_args, sibling_cmd, sibling_args):
    import json
    return (WHILE_WAITING.replace("SLOW_CMD", json.dumps(slow_cmd)).replace("SLOW_ARGS", json.dumps(slow_args))
            .replace("SIBLING_CMD", json.dumps(sibling_cmd)).replace("SIBLING_ARGS", json.dumps(sibling_args)))


class PageServiceWaits(unittest.TestCase):
    def test_an_image_path_naming_a_fifo_is_refused_and_blocks_nothing(self):
        with harness.Layout(server="packaged") as lay:
            fifo = lay.path("pictures/pipe.png")
            os.makedirs(os.path.dirname(fifo))
            os.mkfifo(fifo)
            png = os.path.join(harness.source_dir(), "tests", "fixtures", "images", "two_pixels.png")
            run = harness.run_app(lay, scenario=scenario("plugin:image|from_path", {"path": fifo},
                                                         "plugin:image|from_path", {"path": png}), timeout=90)
            msg = run.describe()
            self.assertFalse(run.has_report("error"), msg)
            r = run.report("replies")
            self.assertEqual(r["slow"], {"ok": False, "error": "failed to read the image %s: not a regular file" % fifo},
                             msg)
            self.assertTrue(r["trivial"]["ok"], msg)
            self.assertTrue(r["sibling"]["ok"], msg)
            self.assertIsInstance(r["sibling"]["value"], int, msg)
            self.assertEqual(run.returncode, 0, "SIGTERM ends the app\n" + msg)
            self.assertEqual(run.leftovers, [], msg)

    def test_a_hung_notification_server_costs_only_the_notify_call_its_bounded_wait(self):
        """On a session bus of its own, a notification server that takes
        every call and never answers; the wait is shortened to 3 s here (25 s
        in use)."""
        with harness.FakeDesktop("--hung") as desk:
            with harness.Layout(server="packaged") as lay:
                run = harness.run_app(
                    lay, timeout=90,
                    scenario=scenario("plugin:notification|notify", {"title": "Hello", "body": "never shown"},
                                      "plugin:notification|get_active", {}),
                    env={"DBUS_SESSION_BUS_ADDRESS": desk.address, "FERNHOLLOW_NOTIFY_WAIT_MS": "3000"})
            lines = desk.stop()
            msg = run.describe() + "\ndesktop: %r" % lines
            self.assertFalse(run.has_report("error"), msg)
            r = run.report("replies")
            self.assertEqual(r["slow"], {"ok": False, "error": "failed to show the notification: the notification "
                                                               "service did not answer within 3 s"}, msg)
            self.assertTrue(r["trivial"]["ok"], msg)
            self.assertEqual(r["sibling"], {"ok": True, "value": []}, msg)
            self.assertEqual(r["order"], ["trivial", "sibling", "slow"], msg)
            self.assertIn("HELD Hello", lines, msg)
            self.assertEqual(run.returncode, 0, msg)


if __name__ == "__main__":
    harness.main()
