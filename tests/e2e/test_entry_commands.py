#!/usr/bin/env python3
"""Creating, renaming, moving and deleting entries, and the absolute-path
commands, through the real page API in a real window.

Drives the same probe as test_storage_commands.py (the real permission
tables, command bridge and dispatcher) with a page served from 127.0.0.1,
which reports what its calls answered; the test then checks those answers
and what is on disk. A second folder on /dev/shm (a tmpfs, where /tmp is
not) makes a move take the copy fallback.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_storage_commands import PROBE, TIMEOUT, Server  # noqa: E402

PAGE = r"""<!doctype html><meta charset="utf-8"><title>entries</title><body><pre id="out"></pre><script>
const ROOT = ROOT_JSON, OTHER = OTHER_JSON;
const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e, type: typeof e}));
const report = (kind, data) => fetch('REPORT_URL', {method: 'POST', mode: 'no-cors', body: JSON.stringify({kind, data})});
(async () => {
  const folder = {id: '6f1c0000-0000-4000-8000-000000000000', path: ROOT, name: 'notes'};
  const other = ['6f1c0000-0000-4000-8000-000000000001', OTHER, 'other'];
  const call = (cmd, args) => settle(fernhollow.invoke(cmd, args));
  const R = {};
  R.create = await call('fs_create_file', {folder, path: 'a/b/new.md'});
  R.createAgain = await call('fs_create_file', {folder, path: 'a/b/new.md'});
  R.createFolder = await call('fs_create_folder', {folder, path: 'c/d'});
  R.createFolderAgain = await call('fs_create_folder', {folder, path: 'c/d'});
  R.rename = await call('fs_rename_file', {folder, from: 'a/b/new.md', to: 'c/d/e/renamed.md'});
  R.renameOntoItself = await call('fs_rename_file', {folder, from: 'doc.md', to: 'doc.md'});
  R.renameMissing = await call('fs_rename_file', {folder, from: 'nope.md', to: 'doc.md'});
  R.renameRoot = await call('fs_rename_file', {folder, from: './', to: 'x'});
  R.moveAcross = await call('fs_move_file', {fromFolder: folder, fromPath: 'doc.md', toFolder: other, toPath: 'in/doc.md'});
  R.moveFolderAcross = await call('fs_move_file', {fromFolder: folder, fromPath: 'c', toFolder: other, toPath: 'c'});
  R.moveDotDot = await call('fs_move_file', {fromFolder: folder, fromPath: 'c', toFolder: other, toPath: '../c'});
  R.deleteLink = await call('fs_delete_file', {folder, path: 'link-to-c'});
  R.deleteMissing = await call('fs_delete_file', {folder, path: 'nope.md'});
  R.deleteRoot = await call('fs_delete_file', {folder, path: ''});
  R.deleteFolder = await call('fs_delete_file', {folder, path: 'c'});
  R.renamePath = await call('fs_rename_path', {from: OTHER + '/in/doc.md', to: OTHER + '/in/moved.md'});
  R.renamePathExists = await call('fs_rename_path', {from: OTHER + '/in/moved.md', to: OTHER + '/in/moved.md'});
  R.statFile = await call('fs_stat_path', {path: OTHER + '/in/moved.md'});
  R.statDir = await call('fs_stat_path', {path: OTHER + '/in/'});
  R.statMissing = await call('fs_stat_path', {path: '/no/such/thing.md'});
  R.statNoArg = await call('fs_stat_path', {});
  R.readAbs = await call('fs_read_file_abs', {path: OTHER + '/in/moved.md'});
  R.readAbsUpper = await call('fs_read_file_abs', {path: ROOT + '/NOTES.MARKDOWN'});
  R.readAbsRefused = await call('fs_read_file_abs', {path: ROOT + '/report.docx'});
  R.readDocx = await call('fs_read_binary_abs', {path: ROOT + '/report.docx'});
  R.readDocxRefused = await call('fs_read_binary_abs', {path: ROOT + '/NOTES.MARKDOWN'});
  document.getElementById('out').textContent = 'done';
  await report('done', R);
})().catch((e) => report('crash', String(e && e.stack || e)));
</script>"""

DOCX = bytes(range(256)) * 3 + b"PK\x03\x04"


class EntryCommands(unittest.TestCase):
    def setUp(self):
        if os.stat("/tmp").st_dev == os.stat("/dev/shm").st_dev:
            self.skipTest("needs /tmp and /dev/shm on different file systems")
        self.root = tempfile.mkdtemp(prefix="fh-e2e-entries-", dir="/tmp")
        self.other = tempfile.mkdtemp(prefix="fh-e2e-entries-", dir="/dev/shm")
        with open(os.path.join(self.root, "doc.md"), "w") as f:
            f.write("# moved across\n")
        os.chmod(os.path.join(self.root, "doc.md"), 0o640)
        with open(os.path.join(self.root, "NOTES.MARKDOWN"), "w") as f:
            f.write("caf\u00e9\n")
        with open(os.path.join(self.root, "report.docx"), "wb") as f:
            f.write(DOCX)
        os.symlink("c", os.path.join(self.root, "link-to-c"))
        self.server = Server()
        self.server.pages["/app"] = (PAGE.replace("ROOT_JSON", json.dumps(self.root))
                                     .replace("OTHER_JSON", json.dumps(self.other))
                                     .replace("REPORT_URL", self.server.url("/report")))
        self.probe = subprocess.Popen([PROBE, self.server.url("/app")],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def tearDown(self):
        if hasattr(self, "probe"):
            if self.probe.poll() is None:
                self.probe.kill()
            self.probe.wait(TIMEOUT)
            self.server.close()
        for d in (getattr(self, "root", None), getattr(self, "other", None)):
            if d:
                shutil.rmtree(d, ignore_errors=True)

    def test_replies_and_files(self):
        R = self.server.wait_report("done")

        def ok(name):
            self.assertTrue(R[name]["ok"], f"{name}: {R[name]}")
            return R[name]["v"]

        def err(name):
            self.assertFalse(R[name]["ok"], f"{name} succeeded: {R[name]}")
            self.assertEqual(R[name]["type"], "string", name)
            return R[name]["e"]

        root, other = self.root, self.other
        self.assertIsNone(ok("create"))
        self.assertEqual(err("createAgain"), "invalid path: already exists: a/b/new.md")
        self.assertIsNone(ok("createFolder"))
        self.assertIsNone(ok("createFolderAgain"))
        self.assertIsNone(ok("rename"))
        self.assertFalse(os.path.exists(os.path.join(root, "a/b/new.md")))
        self.assertEqual(err("renameOntoItself"), "invalid path: destination exists: doc.md")
        self.assertEqual(err("renameMissing"), "path not found: nope.md")
        self.assertEqual(err("renameRoot"), "invalid path: refusing to operate on the folder root: ./")

        # Across file systems: copied with its permission bits, source removed.
        self.assertIsNone(ok("moveAcross"))
        self.assertFalse(os.path.exists(os.path.join(root, "doc.md")))
        self.assertEqual(err("moveFolderAcross"),
                         "io error: the source path is neither a regular file nor a symlink to a regular file")
        self.assertEqual(err("moveDotDot"), "invalid path: `..` not allowed in: ../c")

        # A link to a folder goes as a link; then the folder with its subtree.
        self.assertIsNone(ok("deleteLink"))
        self.assertEqual(err("deleteMissing"), "path not found: nope.md")
        self.assertEqual(err("deleteRoot"), "invalid path: refusing to operate on the folder root: ")
        self.assertIsNone(ok("deleteFolder"))
        self.assertEqual(sorted(os.listdir(root)), ["NOTES.MARKDOWN", "a", "report.docx"])

        self.assertIsNone(ok("renamePath"))
        self.assertEqual(err("renamePathExists"), f"invalid path: destination exists: {other}/in/moved.md")
        moved = os.path.join(other, "in/moved.md")
        self.assertEqual(open(moved).read(), "# moved across\n")
        self.assertEqual(os.stat(moved).st_mode & 0o7777, 0o640)
        self.assertEqual(ok("statFile"), {"kind": "file", "size_bytes": 15, "name": "moved.md"})
        self.assertEqual(list(ok("statFile")), ["kind", "size_bytes", "name"])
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


if __name__ == "__main__":
    unittest.main()
