"""Files at the edges, through the page API of the real app: names as long
as the file system takes (saved, read, moved to another volume), a FIFO
where a document is expected, a file that another program keeps extending
while it is read, and a file too large for a reply. Each run's page reports
every reply with the time it took; the test compares them with the exact
texts, the disk, and the app's peak memory.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Names that pass 255 bytes, the limit of ext4 and tmpfs, once ".tmp." and a
# 36-character UUID are added for the temporary file of a write.
NAME_215 = "n" * 212 + ".md"
NAME_255 = "m" * 252 + ".md"
NAME_2B = "\u00e9" * 127            # 254 bytes, no extension: its standard temporary name is 296 bytes
NAME_2B_ODD = "a" + "\u00e9" * 127  # 255 bytes: the cut falls inside a character
NAME_129 = "\u00e9" * 129           # 258 bytes: too long for the file system itself

GROW_START = harness.GROW_START  # bytes in the growing file before its writer starts
SPARSE_SIZE = 2_500_000_000


def scenario(fix, body):
    return "const FIX = %s;\nconst R = (name, reply) => report(name, reply);\n%s" % (json.dumps(fix), body)


def peak_rss_kib(run):
    """The app's peak resident memory so far (VmHWM), in KiB."""
    with open("/proc/%d/status" % run.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


class EdgeRun(harness.ScenarioChecks, unittest.TestCase):
    """One app run per class; subclasses set it up in setUpClass."""

    @classmethod
    def tearDownClass(cls):
        cls.lay.__exit__(None, None, None)


LONG_NAMES_JS = r"""
const folder = (await call('fs_register_folder', { path: FIX.notes })).value;
const other = (await call('fs_register_folder', { path: FIX.shm })).value;
for (const [i, name] of FIX.names.entries()) {
  R('write-' + i, await call('fs_write_file', { folder, path: name, content: 'saved as ' + name }));
  R('read-' + i, await call('fs_read_file', { folder, path: name }));
  R('hash-' + i, await call('fs_compute_hash', { folderPath: FIX.notes, relPath: name }));
}
R('write-129', await call('fs_write_file', { folder, path: FIX.name129, content: 'x' }));
// To another volume: the rename fails (EXDEV) and the copy goes through a temporary name there.
for (const [i, name] of FIX.moved.entries()) {
  R('move-' + i, await call('fs_move_file', { fromFolder: folder, fromPath: name, toFolder: other, toPath: name }));
  R('read-moved-' + i, await call('fs_read_file', { folder: other, path: name }));
}
"""


class LongNames(EdgeRun):
    @classmethod
    def setUpClass(cls):
        cls.lay = harness.Layout(server="packaged")
        cls.shm = None
        st_tmp, st_shm = os.stat(cls.lay.root), os.stat("/dev/shm") if os.path.isdir("/dev/shm") else None
        if st_shm is not None and st_shm.st_dev != st_tmp.st_dev and os.access("/dev/shm", os.W_OK):
            cls.shm = tempfile.mkdtemp(prefix="fh-e2e-shm-", dir="/dev/shm")
        os.makedirs(cls.lay.path("notes"))
        # The longest name, made by another program: the user's edit must save.
        with open(os.path.join(cls.lay.path("notes"), NAME_255), "w") as f:
            f.write("made elsewhere")
        cls.names = [NAME_215, NAME_255, NAME_2B, NAME_2B_ODD]
        cls.moved = [NAME_255, NAME_2B_ODD]
        fix = {"notes": cls.lay.path("notes"), "shm": cls.shm or cls.lay.path("notes"), "names": cls.names,
               "moved": cls.moved if cls.shm else [], "name129": NAME_129}
        cls.app_run = harness.run_app(cls.lay, scenario=scenario(fix, LONG_NAMES_JS), timeout=120)
        cls.msg = cls.app_run.describe()

    @classmethod
    def tearDownClass(cls):
        if cls.shm:
            shutil.rmtree(cls.shm, ignore_errors=True)
        super().tearDownClass()

    def test_run_ended_cleanly(self):
        self.check_ended_cleanly()

    def test_long_names_save_and_read_back(self):
        import hashlib
        for i, name in enumerate(self.names):
            content = "saved as " + name
            self.assertEqual(self.ok("write-%d" % i), hashlib.sha256(content.encode()).hexdigest(), len(name.encode()))
            self.assertEqual(self.ok("read-%d" % i), content)
            self.assertEqual(self.ok("hash-%d" % i), hashlib.sha256(content.encode()).hexdigest())
        # Too long for the file system itself: its own error, and nothing left behind.
        self.assertEqual(self.err("write-129"), "io error: File name too long (os error 36)")
        left = set(os.listdir(self.lay.path("notes")))
        self.assertEqual(left, set(self.names) - (set(self.moved) if self.shm else set()))

    def test_long_names_move_to_another_volume(self):
        if not self.shm:
            self.skipTest("needs /tmp and a writable /dev/shm on different file systems")
        for i, name in enumerate(self.moved):
            self.assertIsNone(self.ok("move-%d" % i))
            self.assertEqual(self.ok("read-moved-%d" % i), "saved as " + name)
        self.assertEqual(sorted(os.listdir(self.shm)), sorted(self.moved))  # no temporary file left


FIFO_JS = r"""
const folder = { id: '6f1c0000-0000-4000-8000-000000000000', path: FIX.notes, name: 'notes' };
const timed = (p) => { const t0 = performance.now(); return p.then((r) => ({ ...r, ms: performance.now() - t0 })); };
const late = (ms) => sleep(ms).then(() => ({ ok: false, error: 'no answer within ' + ms + ' ms' }));
// Enough at once to take every thread that reads files, were they to wait.
const reads = [];
for (let i = 0; i < 8; i++) {
  reads.push(timed(call('fs_read_file', { folder, path: 'pipe.md' })));
  reads.push(timed(call('fs_read_file_abs', { path: FIX.notes + '/pipe.md' })));
  reads.push(timed(call('fs_read_binary_abs', { path: FIX.notes + '/pipe.docx' })));
  reads.push(timed(call('fs_compute_hash', { folderPath: FIX.notes, relPath: 'pipe.md' })));
}
R('trivial', await Promise.race([timed(call('fs_stat_path', { path: FIX.notes + '/doc.md' })), late(20000)]));
R('fifo', await Promise.all(reads.map((p) => Promise.race([p, late(20000)]))));
R('after', await Promise.race([timed(call('fs_read_file', { folder, path: 'doc.md' })), late(20000)]));
"""


class Fifo(EdgeRun):
    @classmethod
    def setUpClass(cls):
        cls.lay = harness.Layout(server="packaged")
        os.makedirs(cls.lay.path("notes"))
        os.mkfifo(cls.lay.path("notes/pipe.md"))  # no writer ever opens it
        os.mkfifo(cls.lay.path("notes/pipe.docx"))
        cls.lay.write("notes/doc.md", "# Doc\n")
        cls.app_run = harness.run_app(cls.lay, scenario=scenario({"notes": cls.lay.path("notes")}, FIFO_JS),
                                      timeout=120)
        cls.msg = cls.app_run.describe()

    def test_a_fifo_is_refused_at_once_and_the_app_stays_responsive(self):
        answers = self.app_run.report("fifo")
        self.assertEqual(len(answers), 32)
        for a in answers:
            self.assertEqual(a, {**a, "ok": False, "error": "io error: not a regular file"}, self.msg)
        self.assertEqual(self.ok("trivial")["kind"], "file")
        self.assertEqual(self.ok("after"), "# Doc\n")
        print("fifo: slowest refusal %.1f ms, trivial call %.1f ms" % (
            max(a["ms"] for a in answers), self.app_run.report("trivial")["ms"]), file=sys.stderr)

    def test_sigterm_afterwards_ends_the_app_with_status_0(self):
        self.check_ended_cleanly()


class GrowingFile(EdgeRun):
    """Another program extends the file while the page reads it."""

    GROW_JS = r"""
const folder = { id: '6f1c0000-0000-4000-8000-000000000000', path: FIX.notes, name: 'notes' };
await call('fs_write_file', { folder, path: 'go.md', content: '' });  // the writer starts
// Read as soon as it has begun to grow, so that little was added before the read.
for (let i = 0; ; i++) {
  const s = await call('fs_stat_path', { path: FIX.notes + '/log.md' });
  if (s.ok && s.value.size_bytes > FIX.start) break;
  if (i > 20000) throw new Error('the file never grew');
}
const t0 = performance.now();
const r = await call('fs_read_file', { folder, path: 'log.md' });
const ms = performance.now() - t0;
R('read', r.ok ? { ok: true, value: { length: r.value.length, head: r.value.slice(0, 8), ms } } : { ...r, ms });
"""

    @classmethod
    def setUpClass(cls):
        cls.lay = harness.Layout(server="packaged")
        notes = cls.lay.path("notes")
        os.makedirs(notes)
        stop_growing = harness.start_growing(os.path.join(notes, "log.md"))
        try:
            cls.app_run = harness.run_app(cls.lay, scenario=scenario({"notes": notes, "start": GROW_START}, cls.GROW_JS),
                                          timeout=120, before_stop=peak_rss_kib)
        finally:
            stop_growing()
        cls.msg = cls.app_run.describe()

    def test_the_read_takes_what_was_there_when_it_began(self):
        read = self.ok("read")
        self.assertGreater(read["length"], GROW_START)  # what was there, plus what came before the open
        self.assertEqual(read["head"], "x" * 8)
        # The read stopped where the file was when it began, not at the reply's size limit.
        self.assertLess(self.app_run.before_stop, 1 << 20, "peak resident memory (KiB)")
        print("growing file: read %.0f ms, %d bytes, app peak RSS %d MiB" % (
            read["ms"], read["length"], self.app_run.before_stop // 1024), file=sys.stderr)

    def test_run_ended_cleanly(self):
        self.check_ended_cleanly()


class TooLarge(EdgeRun):
    """A 2.5 GB file (sparse): its size tells at once that no reply can hold it."""

    SPARSE_JS = r"""
const folder = { id: '6f1c0000-0000-4000-8000-000000000000', path: FIX.notes, name: 'notes' };
const timed = async (p) => { const t0 = performance.now(); const r = await p; return { ...r, ms: performance.now() - t0 }; };
R('read', await timed(call('fs_read_file', { folder, path: 'huge.md' })));
R('read-abs', await timed(call('fs_read_file_abs', { path: FIX.notes + '/huge.md' })));
R('read-binary', await timed(call('fs_read_binary_abs', { path: FIX.notes + '/huge.docx' })));
"""

    @classmethod
    def setUpClass(cls):
        cls.lay = harness.Layout(server="packaged")
        notes = cls.lay.path("notes")
        os.makedirs(notes)
        for name in ("huge.md", "huge.docx"):
            with open(os.path.join(notes, name), "wb") as f:
                f.truncate(SPARSE_SIZE)
        cls.app_run = harness.run_app(cls.lay, scenario=scenario({"notes": notes}, cls.SPARSE_JS), timeout=120,
                                      before_stop=peak_rss_kib)
        cls.msg = cls.app_run.describe()

    def test_refused_from_the_size_before_reading(self):
        notes = self.lay.path("notes")
        text = "io error: file is too large to read into memory: "
        self.assertEqual(self.err("read"), text + notes + "/huge.md")
        self.assertEqual(self.err("read-abs"), text + notes + "/huge.md")
        self.assertEqual(self.err("read-binary"), text + notes + "/huge.docx")
        # Nothing was read: not the gigabytes a read up to the limit would hold.
        self.assertLess(self.app_run.before_stop, 1 << 20, "peak resident memory (KiB)")
        print("2.5 GB file: answers in %s ms, app peak RSS %d MiB" % (
            ", ".join("%.0f" % self.app_run.report(n)["ms"] for n in ("read", "read-abs", "read-binary")),
            self.app_run.before_stop // 1024), file=sys.stderr)

    def test_run_ended_cleanly(self):
        self.check_ended_cleanly()


if __name__ == "__main__":
    harness.main()
