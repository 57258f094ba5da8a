#!/usr/bin/env python3
"""Reading, writing and hashing through the real page API in a real window.

Drives tests/e2e/probes/storage_probe.cc: the real permission tables, the real
command bridge and the real dispatcher. The page is served from 127.0.0.1 (a
granted origin) by a small HTTP server in this process and posts what its
calls answered back to it ("/report"). The test then checks those answers
and what landed on disk.
"""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from page_server import REPORT_JS, PageServer  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

BUILD = os.environ.get("FH_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "release"))
PROBE = os.path.join(BUILD, "probes", "storage_probe")
TIMEOUT = 60

CONTENT = "# Today\n\ncaf\u00e9 \U0001F331 \"quoted\" \\ tab\there\r\nlast line without newline"

PAGE = r"""<!doctype html><meta charset="utf-8"><title>storage</title><body><pre id="out"></pre><script>
const ROOT = ROOT_JSON;
const CONTENT = CONTENT_JSON;
const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e, type: typeof e}));
REPORT_JS
(async () => {
  const folder = {id: '6f1c0000-0000-4000-8000-000000000000', path: ROOT, name: 'notes'};
  const call = (cmd, args) => settle(fernhollow.invoke(cmd, args));
  const R = {};
  R.opened1 = await call('take_opened_paths', {});
  R.opened2 = await call('take_opened_paths', {});
  R.write = await call('fs_write_file', {folder, path: 'new/dir/today.md', content: CONTENT});
  R.hash = await call('fs_compute_hash', {folderPath: ROOT, relPath: 'new/dir/today.md'});
  R.read = await call('fs_read_file', {folder: [folder.id, ROOT, 'notes'], path: 'new/dir/today.md', extra: 1});
  R.writeEmpty = await call('fs_write_file', {folder, path: 'README', content: ''});
  R.readEmpty = await call('fs_read_file', {folder, path: 'README'});
  R.notUtf8 = await call('fs_read_file', {folder, path: './latin1.md'});
  R.bom = await call('fs_read_file', {folder, path: 'bom.md'});
  R.missingKey = await call('fs_read_file', {folder});
  R.missingName = await call('fs_write_file', {folder: {id: 'x', path: ROOT}, path: 'a.md', content: 'x'});
  R.longHandle = await call('fs_write_file', {folder: ['x', ROOT, 'n', 'extra'], path: 'a.md', content: 'x'});
  R.wrongType = await call('fs_write_file', {folder, path: 'a.md', content: 5});
  R.dotDot = await call('fs_write_file', {folder, path: '../escape.md', content: 'x'});
  R.absolute = await call('fs_read_file', {folder, path: '/etc/hostname'});
  R.names_dir = await call('fs_write_file', {folder, path: 'new/', content: 'x'});
  R.ontoDir = await call('fs_write_file', {folder, path: 'new', content: 'x'});
  R.hashMissing = await call('fs_compute_hash', {folderPath: ROOT, relPath: 'nope.md'});
  R.hashAbsolute = await call('fs_compute_hash', {folderPath: '/does/not/exist', relPath: ROOT + '/new/dir/today.md'});
  R.upperCase = await call('FS_READ_FILE', {folder, path: 'README'});
  R.concurrent = await Promise.all([...Array(20).keys()].map((i) =>
      call('fs_write_file', {folder, path: 'race.md', content: 'writer ' + i + ' '.repeat(i * 1000)})));
  document.getElementById('out').textContent = 'done';
  await report('done', R);
})().catch((e) => report('crash', String(e) + (e && e.stack ? '\n' + e.stack : '')));
</script>""".replace("REPORT_JS", REPORT_JS)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class StorageCommands(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fh-e2e-storage-")
        with open(os.path.join(self.root, "latin1.md"), "wb") as f:
            f.write(b"caf\xe9")
        with open(os.path.join(self.root, "bom.md"), "wb") as f:
            f.write(b"\xef\xbb\xbfwith bom")
        self.server = PageServer(TIMEOUT)
        self.server.pages["/app"] = (PAGE.replace("ROOT_JSON", json.dumps(self.root))
                                     .replace("CONTENT_JSON", json.dumps(CONTENT))
                                     .replace("REPORT_URL", self.server.url("/report")))
        self.probe = subprocess.Popen([PROBE, self.server.url("/app"), "/opened/one.md", "two.md"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                      start_new_session=True)

    def tearDown(self):
        try:
            os.killpg(self.probe.pid, signal.SIGKILL)  # the probe and anything it started
        except ProcessLookupError:
            pass
        self.probe.wait(TIMEOUT)
        self.server.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_replies_and_files(self):
        R = self.server.wait_report("done")
        ok = lambda name: self.assertTrue(R[name]["ok"], f"{name}: {R[name]}") or R[name]["v"]

        def err(name):
            self.assertFalse(R[name]["ok"], f"{name} succeeded: {R[name]}")
            self.assertEqual(R[name]["type"], "string", name)
            return R[name]["e"]

        # The opened paths are handed out once.
        self.assertEqual(ok("opened1"), ["/opened/one.md", "two.md"])
        self.assertEqual(ok("opened2"), [])

        # Write, hash and read agree with each other and with the disk.
        on_disk = open(os.path.join(self.root, "new/dir/today.md"), "rb").read()
        self.assertEqual(on_disk, CONTENT.encode())
        self.assertEqual(ok("write"), sha256(on_disk))
        self.assertEqual(ok("hash"), sha256(on_disk))
        self.assertEqual(ok("hashAbsolute"), sha256(on_disk))
        self.assertEqual(ok("read"), CONTENT)
        self.assertEqual(ok("writeEmpty"), sha256(b""))
        self.assertEqual(ok("readEmpty"), "")
        self.assertEqual(ok("bom"), "\ufeffwith bom")

        # Failures reach the page as the exact texts.
        self.assertEqual(err("notUtf8"), "file is not utf-8: ./latin1.md")
        self.assertEqual(err("missingKey"),
                         "invalid args `path` for command `fs_read_file`: command fs_read_file missing required key path")
        self.assertEqual(err("missingName"), "invalid args `folder` for command `fs_write_file`: missing field `name`")
        self.assertEqual(err("longHandle"),
                         "invalid args `folder` for command `fs_write_file`: invalid length 4, expected fewer elements in array")
        self.assertEqual(err("wrongType"),
                         "invalid args `content` for command `fs_write_file`: invalid type: integer `5`, expected a string")
        self.assertEqual(err("dotDot"), "invalid path: `..` not allowed in: ../escape.md")
        self.assertEqual(err("absolute"), "invalid path: absolute path not allowed: /etc/hostname")
        self.assertEqual(err("names_dir"), "invalid path: path names a directory, not a file: new/")
        self.assertEqual(err("ontoDir"), "io error: Is a directory (os error 21)")
        self.assertEqual(err("hashMissing"), "io error: No such file or directory (os error 2)")
        self.assertEqual(err("upperCase"), "Command FS_READ_FILE not allowed by ACL")

        # Concurrent writers: each answers its own hash, one content stays whole.
        contents = [("writer %d" % i + " " * (i * 1000)).encode() for i in range(20)]
        self.assertEqual([c["v"] for c in R["concurrent"]], [sha256(c) for c in contents])
        self.assertIn(open(os.path.join(self.root, "race.md"), "rb").read(), contents)

        # Nothing else was written: no temporary files, nothing outside the folder.
        self.assertEqual(sorted(os.listdir(self.root)), ["README", "bom.md", "latin1.md", "new", "race.md"])
        self.assertEqual(os.listdir(os.path.join(self.root, "new/dir")), ["today.md"])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.root), "escape.md")))


if __name__ == "__main__":
    harness.main()
