"""Folders and files through the page API of the real app: registration,
listing under the ignore rules, create / write / read / hash, rename, move
between two registered folders, delete, renaming by absolute path, and the
stand-in page showing the folder. (The edge cases of each entry and
absolute-path command have their own end-to-end test, test_entry_commands.)
The page reports every reply; the test compares them with the exact texts
and with what is on disk afterwards."""

import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CONTENT = "# Draft\n\ncaf\u00e9 \U0001F331 \"q\" \\ tab\there\r\nno final newline"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def scenario(fix):
    with open(os.path.join(HERE, "scenarios", "library_files.js"), encoding="utf-8") as f:
        return "const FIX = %s;\n%s" % (json.dumps(fix), f.read())


class LibraryFiles(harness.ScenarioChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lay = harness.Layout(server="packaged")
        lay = cls.lay
        lay.write("notes/a.md", "# A\n")
        lay.write("notes/sub/b.md", "# B\n")
        lay.write("notes/.hidden.md", "hidden\n")
        lay.write("notes/.ignore", "*.log\nbuild/\n")
        lay.write("notes/x.log", "ignored\n")
        lay.write("notes/build/out.md", "ignored folder\n")
        lay.write("notes/projects/old/keep.md", "inside a folder that gets deleted\n")
        os.makedirs(lay.path("archive"))
        lay.write("docs/readme.md", "# Read me\n\u00e9t\u00e9\n")
        # A listing long enough to travel in its compact form, with names the
        # page sees changed or spelt in characters of two to four bytes.
        for i in range(1100):
            lay.write("long/d%d/f%d.md" % (i // 100, i), "x" * (i % 7))
        for name in ("d\u00e9j\u00e0 \U0001F331.md", "back\\slash.md", "\u6f22\u5b57.md"):
            lay.write("long/d0/" + name, "odd")
        with open(os.path.join(os.fsencode(lay.path("long/d1")), b"bad\xff.md"), "wb") as f:
            f.write(b"bad")
        fix = {"notes": lay.path("notes"), "archive": lay.path("archive"), "docs": lay.path("docs"),
               "long": lay.path("long"), "content": CONTENT}
        # Paths that exist, as written (relative to the working directory or not).
        cls.args = [lay.path("notes/a.md"), "docs/readme.md", "archive"]
        cls.app_run = harness.run_app(lay, args=cls.args, scenario=scenario(fix), settle=0.5, timeout=90,
                                  screenshot="library-files")
        cls.msg = cls.app_run.describe()

    @classmethod
    def tearDownClass(cls):
        cls.lay.__exit__(None, None, None)

    def test_run_ended_cleanly(self):
        self.check_ended_cleanly()

    def test_opened_paths_are_handed_out_once(self):
        self.assertEqual(self.app_run.report("opened"), self.args, self.msg)
        self.assertEqual(self.ok("opened-again"), [])
        self.assertEqual(self.ok("opened-third"), [])

    def test_registration(self):
        handle = self.ok("register")
        self.assertEqual(list(handle), ["id", "path", "name"])
        self.assertRegex(handle["id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(handle["path"], self.lay.path("notes"))
        self.assertEqual(handle["name"], "notes")
        archive = self.ok("register-archive")
        self.assertEqual((archive["path"], archive["name"]), (self.lay.path("archive") + "/", "archive"))
        self.assertNotEqual(archive["id"], handle["id"])
        self.assertEqual(self.err("register-missing"), "path not found: " + self.lay.path("notes/nope"))
        self.assertEqual(self.err("register-file"), "invalid path: not a directory: " + self.lay.path("notes/a.md"))

    def test_listing_leaves_out_hidden_and_ignored_entries(self):
        entries = self.ok("list")
        paths = [e["path"] for e in entries]
        self.assertEqual(sorted(paths), ["a.md", "projects", "projects/old", "projects/old/keep.md", "sub",
                                         "sub/b.md"])
        self.assertLess(paths.index("sub"), paths.index("sub/b.md"))
        by_path = {e["path"]: e for e in entries}
        a = by_path["a.md"]
        self.assertEqual(list(a), ["path", "name", "kind", "size_bytes", "mtime_ms"])
        st = os.stat(self.lay.path("notes/a.md"))
        self.assertEqual((a["name"], a["kind"], a["size_bytes"]), ("a.md", "file", 4))
        self.assertEqual(a["mtime_ms"], st.st_mtime_ns // 1_000_000)
        self.assertEqual({k: by_path["sub"][k] for k in ("name", "kind", "size_bytes")},
                         {"name": "sub", "kind": "directory", "size_bytes": None})
        self.assertEqual(by_path["sub/b.md"]["name"], "b.md")
        self.assertEqual(self.err("list-bad-handle"),
                         "invalid args `folder` for command `fs_list_files`: missing field `name`")

    def test_long_listing_arrives_whole(self):
        root = os.fsencode(self.lay.path("long"))
        want = []
        for dirpath, dirs, files in os.walk(root):
            for name in dirs + files:
                full = os.path.join(dirpath, name)
                st = os.lstat(full)
                rel = os.path.relpath(full, root).decode("utf-8", "replace").replace("\\", "/")
                try:
                    shown = name.decode("utf-8")
                except UnicodeDecodeError:
                    shown = ""
                is_dir = os.path.isdir(full)
                want.append({"path": rel, "name": shown, "kind": "directory" if is_dir else "file",
                             "size_bytes": None if is_dir else st.st_size, "mtime_ms": st.st_mtime_ns // 1_000_000})
        got = self.ok("list-long")
        self.assertEqual(len(got), 1115)
        key = lambda e: e["path"]  # noqa: E731
        self.assertEqual(sorted(got, key=key), sorted(want, key=key))
        self.assertEqual(list(got[0]), ["path", "name", "kind", "size_bytes", "mtime_ms"])

    def test_create_write_read_hash(self):
        self.assertIsNone(self.ok("create-file"))
        self.assertEqual(self.err("create-file-again"), "invalid path: already exists: drafts/new.md")
        self.assertIsNone(self.ok("create-folder"))
        digest = sha256(CONTENT.encode())
        self.assertEqual(self.ok("write"), digest)
        self.assertEqual(self.ok("read"), CONTENT)
        self.assertEqual(self.ok("hash"), digest)
        # The written file went on through rename and move; its bytes are those written.
        with open(self.lay.path("archive/2026/moved.md"), "rb") as f:
            self.assertEqual(f.read(), CONTENT.encode())
        self.assertEqual(self.err("read-missing-key"),
                         "invalid args `path` for command `fs_read_file`: command fs_read_file missing required key path")
        self.assertEqual(self.err("read-dotdot"), "invalid path: `..` not allowed in: sub/../../archive/x.md")
        self.assertEqual(self.err("write-absolute"), "invalid path: absolute path not allowed: /tmp/escape.md")

    def test_rename_move_delete(self):
        self.assertIsNone(self.ok("rename"))
        self.assertEqual(self.err("rename-missing"), "path not found: drafts/new.md")
        self.assertEqual(self.err("rename-onto"), "invalid path: destination exists: a.md")
        self.assertIsNone(self.ok("move"))
        self.assertEqual(self.err("move-onto"), "invalid path: destination exists: 2026/moved.md")
        self.assertEqual(self.err("move-missing"), "path not found: drafts/renamed.md")
        self.assertIsNone(self.ok("delete-file"))
        self.assertIsNone(self.ok("delete-folder"))
        self.assertEqual(self.err("delete-missing"), "path not found: sub/b.md")
        self.assertEqual(sorted(e["path"] for e in self.ok("list-after")), ["a.md", "drafts", "sub"])

    def test_disk_after_the_run(self):
        tree = []
        for top in ("notes", "archive"):
            for d, dirs, files in os.walk(self.lay.path(top)):
                rel = os.path.relpath(d, self.lay.root)
                tree += [os.path.join(rel, n) + "/" for n in dirs] + [os.path.join(rel, n) for n in files]
        self.assertEqual(sorted(tree), [
            "archive/2026/", "archive/2026/moved.md",
            "notes/.hidden.md", "notes/.ignore", "notes/a.md", "notes/build/", "notes/build/out.md",
            "notes/drafts/", "notes/sub/", "notes/x.log"])
        with open(self.lay.path("notes/a.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "# A\n", "a refused rename or move touched its destination")
        self.assertFalse(os.path.exists("/tmp/escape.md"))

    def test_rename_by_absolute_path(self):
        docs = self.lay.path("docs")
        self.assertIsNone(self.ok("rename-path"))
        self.assertEqual(self.err("rename-path-missing"), "path not found: %s/readme.md" % docs)
        self.assertEqual(self.ok("read-abs-renamed"), "# Read me\n\u00e9t\u00e9\n")
        self.assertEqual(sorted(os.listdir(docs)), ["README.MD"])

    def test_unknown_command_is_refused_before_dispatch(self):
        self.assertEqual(self.err("unknown-command"), "Command fs_read_files not allowed by ACL")

    def test_stand_in_page_lists_the_folder(self):
        self.assertEqual(self.app_run.report("shown"), ["a.md"], self.msg)


if __name__ == "__main__":
    harness.main()
