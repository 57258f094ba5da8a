"""Watching a folder through the page API of the real app: the page listens on
"fs-change:" + its folder id and receives the events of its own file
operations (write, new subfolder, rename into it, delete, create), each as
{"folder_id", "event"}; watching an id again replaces the watch; after
fs_unwatch_folder nothing more arrives."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def scenario(fix):
    with open(os.path.join(HERE, "scenarios", "library_watch.js"), encoding="utf-8") as f:
        return "const FIX = %s;\n%s" % (json.dumps(fix), f.read())


class LibraryWatch(unittest.TestCase):
    def test_page_receives_the_events_of_its_own_changes(self):
        with harness.Layout(server="packaged") as lay:
            lay.write("watched/seed.md", "seed\n")
            run = harness.run_app(lay, scenario=scenario({"dir": lay.path("watched")}), timeout=90)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            folder_id = run.report("register")["value"]["id"]

            def events(step, *expected):
                self.assertTrue(run.report(step)["ok"], msg)
                got = run.report(step + "-events")
                self.assertEqual(got, [{"folder_id": folder_id, "event": e} for e in expected], msg)
                for payload in got:  # the order of keys is part of the payload
                    self.assertEqual(list(payload), ["folder_id", "event"])
                    self.assertEqual(list(payload["event"])[0], "kind")

            self.assertEqual(run.report("watch-file"), {
                "ok": False, "error": "invalid path: not a directory: " + lay.path("watched/seed.md")}, msg)
            self.assertEqual(run.report("watch-missing-key"), {
                "ok": False,
                "error": "invalid args `path` for command `fs_watch_folder`: "
                         "command fs_watch_folder missing required key path"}, msg)
            self.assertEqual(run.report("watch"), {"ok": True, "value": None}, msg)

            # A write lands through a temporary file and a rename, yet shows as one "add".
            events("write", {"kind": "add", "path": "fresh.md"})
            events("mkdir", {"kind": "add", "path": "later"})
            events("rename", {"kind": "rename", "from": "fresh.md", "to": "later/renamed.md"})
            events("delete", {"kind": "remove", "path": "later/renamed.md"})

            self.assertEqual(run.report("watch-again"), {"ok": True, "value": None}, msg)
            events("create", {"kind": "add", "path": "again.md"})

            self.assertEqual(run.report("unwatch"), {"ok": True, "value": None}, msg)
            self.assertTrue(run.report("write-after-unwatch")["ok"], msg)
            self.assertEqual(run.report("events-after-unwatch"), [], msg)
            self.assertEqual(run.report("unwatch-again"), {"ok": True, "value": None}, msg)
            self.assertEqual(run.report("others"), [], "events went to another folder id\n" + msg)

            self.assertEqual(sorted(os.listdir(lay.path("watched"))), ["after.md", "again.md", "later", "seed.md"])
            self.assertEqual(os.listdir(lay.path("watched/later")), [])
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)


if __name__ == "__main__":
    harness.main()
