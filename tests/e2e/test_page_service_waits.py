"""Page services that would wait leave the main thread: while one call waits
on a pipe or on a hung notification server, every other call of the page is
answered first, the waiting call ends with a clear error, and SIGTERM still
ends the app."""

import json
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

    def test_a_large_tray_icon_is_written_while_other_calls_answer(self):
        """On a session bus of its own with a stand-in tray host: a 4096 x 4096
        icon takes a while to encode and write; a trivial call sent after it
        answers first, and a small icon set right after the large one is the
        one shown in the end."""
        import random
        import struct
        import zlib
        with harness.FakeDesktop() as desk:
            with harness.Layout(server="packaged") as lay:
                run_dir = lay.path("run")
                os.makedirs(run_dir, mode=0o700)
                icons = os.path.join(run_dir, "co.tallowmere.fernhollow")
                big = lay.path("pictures/big.png")
                os.makedirs(os.path.dirname(big))
                side = 4096
                # Noise (a block of 64 rows, past zlib's window) does not
                # compress: the app's own encode of it takes a while. Half the
                # rows are noise, the file stays within what an image may be.
                noise = random.Random(7).randbytes(side * 4 * 64)
                row = side * 4
                raw = b"".join(b"\0" + (noise[(y % 64) * row:(y % 64 + 1) * row] if y % 2 else bytes(row))
                               for y in range(side))

                def chunk(kind, data):
                    return (struct.pack(">I", len(data)) + kind + data
                            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
                with open(big, "wb") as f:
                    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
                            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))
                seen = {}

                def look(run):
                    seen["icons"] = {n: os.path.getsize(os.path.join(icons, n)) for n in os.listdir(icons)}

                run = harness.run_app(lay, scenario=LARGE_TRAY_ICON.replace("BIG_PATH", json.dumps(big)), timeout=120,
                                      env={"DBUS_SESSION_BUS_ADDRESS": desk.address, "XDG_RUNTIME_DIR": run_dir},
                                      until=lambda r: r.has_report("replies"), before_stop=look)
            lines = desk.stop()
            msg = run.describe() + "\ndesktop: %r\nicons: %r" % (lines, seen)
            self.assertFalse(run.has_report("error"), msg)
            r = run.report("replies")
            ok = {"ok": True, "value": None}
            self.assertEqual((r["large"], r["small"], r["title"]), (ok, ok, ok), msg)
            self.assertTrue(r["trivial"]["ok"], msg)
            self.assertEqual(r["order"], ["trivial", "title", "large", "small"], msg)
            self.assertEqual(len(seen["icons"]), 1, "only the icon shown has a file\n" + msg)
            self.assertLess(list(seen["icons"].values())[0], 10000, "the small icon is shown\n" + msg)
            self.assertEqual(run.returncode, 0, msg)


# A tray icon, then a large icon for it, a trivial call, a title and a small
# icon, none waiting for the one before; the order the replies came in.
LARGE_TRAY_ICON = r"""
const must = async (cmd, args) => {
  const r = await call(cmd, args);
  if (!r.ok) throw new Error(cmd + ': ' + r.error);
  return r.value;
};
const order = [];
const settle = (name, promise) => promise.then((r) => { order.push(name); return r; });
const red = [];
for (let i = 0; i < 8 * 8; i++) red.push(200, 30, 30, 255);
const small = await must('plugin:image|new', {rgba: red, width: 8, height: 8});
const large = await must('plugin:image|from_path', {path: BIG_PATH});
const rid = await must('plugin:tray|new', {id: 'fh', icon: small});
const replies = await Promise.all([
  settle('large', call('plugin:tray|set_icon', {rid, icon: large})),
  settle('trivial', call('plugin:app|version')),
  settle('title', call('plugin:tray|set_title', {rid, title: 'Notes'})),
  settle('small', call('plugin:tray|set_icon', {rid, icon: small}))]);
await sleep(300);  // the large icon's file goes on the pool
report('replies', {large: replies[0], trivial: replies[1], title: replies[2], small: replies[3], order});
"""

if __name__ == "__main__":
    harness.main()
