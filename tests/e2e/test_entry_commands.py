#!/usr/bin/env python3
"""Creating, renaming, moving and deleting entries, and the absolute-path
commands, through the page API of the real fernhollow binary with the
stand-in server: the replies and rejection texts the page sees, and what
lands on disk. A second folder on /dev/shm (a tmpfs, where the layout's
/tmp is not) makes a move take the copy fallback."""

import base64
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCENARIO = r"""
const ROOT = %s, OTHER = %s;
const registered = await call('fs_register_folder', { path: ROOT });
report('register', registered);
if (!registered.ok) throw new Error('fs_register_folder: ' + registered.error);
const folder = registered.value;
const other = ['6f1c0000-0000-4000-8000-000000000001', OTHER, 'other'];
const R = {};
R.create = await call('fs_create_file', { folder, path: 'a/b/new.md' });
R.createAgain = await call('fs_create_file', { folder, path: 'a/b/new.md' });
R.createFolder = await call('fs_create_folder', { folder, path: 'c/d' });
R.createFolderAgain = await call('fs_create_folder', { folder, path: 'c/d' });
R.rename = await call('fs_rename_file', { folder, from: 'a/b/new.md', to: 'c/d/e/renamed.md' });
R.renameOntoItself = await call('fs_rename_file', { folder, from: 'doc.md', to: 'doc.md' });
R.renameMissing = await call('fs_rename_file', { folder, from: 'nope.md', to: 'doc.md' });
R.renameRoot = await call('fs_rename_file', { folder, from: './', to: 'x' });
R.renameNoKey = await call('fs_rename_file', { folder, from: 'doc.md' });
report('list', await call('fs_list_files', { folder }));
R.moveAcross = await call('fs_move_file', { fromFolder: folder, fromPath: 'doc.md', toFolder: other, toPath: 'in/doc.md' });
R.moveFolderAcross = await call('fs_move_file', { fromFolder: folder, fromPath: 'c', toFolder: other, toPath: 'c' });
R.moveDotDot = await call('fs_move_file', { fromFolder: folder, fromPath: 'c', toFolder: other, toPath: '../c' });
R.deleteLink = await call('fs_delete_file', { folder, path: 'link-to-c' });
R.deleteMissing = await call('fs_delete_file', { folder, path: 'nope.md' });
R.deleteRoot = await call('fs_delete_file', { folder, path: '' });
R.deleteFolder = await call('fs_delete_file', { folder, path: 'c' });
R.renamePath = await call('fs_rename_path', { from: OTHER + '/in/doc.md', to: OTHER + '/in/moved.md' });
R.renamePathExists = await call('fs_rename_path', { from: OTHER + '/in/moved.md', to: OTHER + '/in/moved.md' });
R.statFile = await call('fs_stat_path', { path: OTHER + '/in/moved.md' });
R.statKeys = R.statFile.ok ? Object.keys(R.statFile.value) : null;
R.statDir = await call('fs_stat_path', { path: OTHER + '/in/' });
R.statMissing = await call('fs_stat_path', { path: '/no/such/thing.md' });
R.statNoArg = await call('fs_stat_path', {});
R.readAbs = await call('fs_read_file_abs', { path: OTHER + '/in/moved.md' });
R.readAbsUpper = await call('fs_read_file_abs', { path: ROOT + '/NOTES.MARKDOWN' });
R.readAbsRefused = await call('fs_read_file_abs', { path: ROOT + '/report.docx' });
R.readDocx = await call('fs_read_binary_abs', { path: ROOT + '/report.docx' });
R.readDocxRefused = await call('fs_read_binary_abs', { path: ROOT + '/NOTES.MARKDOWN' });
report('results', R);
"""

DOCX = bytes(range(256)) * 3 + b"PK\x03\x04"


class EntryCommands(unittest.TestCase):
    def test_replies_and_files(self):
        if os.stat(tempfile.gettempdir()).st_dev == os.stat("/dev/shm").st_dev:
            self.skipTest("needs the temp folder and /dev/shm on different file systems")
        other = tempfile.mkdtemp(prefix="fh-e2e-entries-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, other, ignore_errors=True)
        with harness.Layout(server="packaged") as lay:
            root = lay.path("docs")
            lay.write("docs/doc.md", "# moved across\n", 0o640)
            lay.write("docs/NOTES.MARKDOWN", "caf\u00e9\n")
            with open(lay.path("docs/report.docx"), "wb") as f:
                f.write(DOCX)
            os.symlink("c", lay.path("docs/link-to-c"))
            run = harness.run_app(lay, scenario=SCENARIO % (json.dumps(root), json.dumps(other)), timeout=60)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            R = run.report("results")

            def ok(name):
                self.assertTrue(R[name]["ok"], f"{name}: {R[name]}\n{msg}")
                return R[name]["value"]

            def err(name):
                self.assertFalse(R[name]["ok"], f"{name} succeeded: {R[name]}")
                return R[name]["error"]

            registered = run.report("register")
            self.assertTrue(registered["ok"], msg)
            self.assertEqual((registered["value"]["path"], registered["value"]["name"]), (root, "docs"), msg)
            self.assertIsNone(ok("create"))
            self.assertEqual(err("createAgain"), "invalid path: already exists: a/b/new.md")
            self.assertIsNone(ok("createFolder"))
            self.assertIsNone(ok("createFolderAgain"))
            self.assertIsNone(ok("rename"))
            self.assertEqual(err("renameOntoItself"), "invalid path: destination exists: doc.md")
            self.assertEqual(err("renameMissing"), "path not found: nope.md")
            self.assertEqual(err("renameRoot"), "invalid path: refusing to operate on the folder root: ./")
            self.assertEqual(err("renameNoKey"),
                             "invalid args `to` for command `fs_rename_file`: command fs_rename_file missing required key to")
            listed = run.report("list")
            self.assertTrue(listed["ok"], msg)
            paths = [e.get("path") for e in listed["value"]]
            self.assertIn("c/d/e/renamed.md", paths, msg)
            self.assertNotIn("a/b/new.md", paths, msg)

            # Across file systems: copied with its permission bits, the source removed;
            # a folder cannot take the fallback and stays.
            self.assertIsNone(ok("moveAcross"))
            self.assertEqual(err("moveFolderAcross"),
                             "io error: the source path is neither a regular file nor a symlink to a regular file")
            self.assertEqual(err("moveDotDot"), "invalid path: `..` not allowed in: ../c")

            # A link to a folder goes as a link; the folder then goes with its subtree.
            self.assertIsNone(ok("deleteLink"))
            self.assertEqual(err("deleteMissing"), "path not found: nope.md")
            self.assertEqual(err("deleteRoot"), "invalid path: refusing to operate on the folder root: ")
            self.assertIsNone(ok("deleteFolder"))
            self.assertEqual(sorted(os.listdir(root)), ["NOTES.MARKDOWN", "a", "report.docx"])
            self.assertEqual(os.listdir(lay.path("docs/a/b")), [])

            self.assertIsNone(ok("renamePath"))
            self.assertEqual(err("renamePathExists"), f"invalid path: destination exists: {other}/in/moved.md")
            moved = os.path.join(other, "in/moved.md")
            with open(moved, encoding="utf-8") as f:
                self.assertEqual(f.read(), "# moved across\n")
            self.assertEqual(os.stat(moved).st_mode & 0o7777, 0o640)
            self.assertEqual(ok("statFile"), {"kind": "file", "size_bytes": 15, "name": "moved.md"})
            self.assertEqual(R["statKeys"], ["kind", "size_bytes", "name"])
            self.assertEqual(ok("statDir"), {"kind": "directory", "size_bytes": None, "name": "in"})
            self.assertEqual(ok("statMissing"), {"kind": "unknown", "size_bytes": None, "name": "thing.md"})
            self.assertEqual(err("statNoArg"),
                             "invalid args `path` for command `fs_stat_path`: command fs_stat_path missing required key path")

            self.assertEqual(ok("readAbs"), "# moved across\n")
            self.assertEqual(ok("readAbsUpper"), "caf\u00e9\n")
            self.assertEqual(err("readAbsRefused"),
                             f"invalid path: fs_read_file_abs: only .md/.markdown/.txt allowed (got {root}/report.docx)")
            self.assertEqual(ok("readDocx"), base64.b64encode(DOCX).decode())
            self.assertEqual(err("readDocxRefused"),
                             f"invalid path: fs_read_binary_abs: only .docx allowed (got {root}/NOTES.MARKDOWN)")
            self.assertEqual(sorted(os.listdir(other)), ["in"])
            self.assertEqual(os.listdir(os.path.join(other, "in")), ["moved.md"])
            self.assertEqual(run.leftovers, [], msg)


if __name__ == "__main__":
    harness.main()
