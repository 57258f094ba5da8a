#!/usr/bin/env python3
"""Path forms at the edges, through the page API of the real app: folders
created from paths with "." pieces and doubled "/", a rename or move whose
destination names the registered folder itself, and an export whose base
folder holds a NUL byte (the renderer then runs in the app's own working
directory, not in the folder named by the text before the NUL)."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCENARIO = r"""
const ROOT = %s, OTHER = %s;
const folder = { id: '6f1c0000-0000-4000-8000-0000000000a1', path: ROOT, name: 'docs' };
const other = { id: '6f1c0000-0000-4000-8000-0000000000a2', path: OTHER, name: 'other' };
const R = {};
for (const path of ['x/.', 'y/./', 'a//b/./', 'c/./d/.']) R['mkdir ' + path] = await call('fs_create_folder', { folder, path });
for (const to of ['', '.']) {
  R['rename to ' + JSON.stringify(to)] = await call('fs_rename_file', { folder, from: 'doc.md', to });
  R['rename missing to ' + JSON.stringify(to)] = await call('fs_rename_file', { folder, from: 'gone.md', to });
  R['move to ' + JSON.stringify(to)] = await call('fs_move_file', { fromFolder: folder, fromPath: 'doc.md', toFolder: other, toPath: to });
  R['move missing to ' + JSON.stringify(to)] = await call('fs_move_file', { fromFolder: folder, fromPath: 'gone.md', toFolder: other, toPath: to });
}
const where = async (baseDir) => {
  const r = await call('render_markdown', { markdown: '# x', format: 'plain', baseDir });
  return r.ok ? atob(r.value.data_b64).trim() : r;
};
R['render in folder'] = await where(ROOT);
R['render with NUL'] = await where(ROOT + '\u0000x');
report('results', R);
"""


class EntryPathForms(unittest.TestCase):
    def test_path_forms(self):
        with harness.Layout(server="packaged") as lay:
            root, other = lay.path("docs"), lay.path("other")
            lay.write("docs/doc.md", "# stays\n")
            os.makedirs(other)
            # A renderer that answers with the folder it runs in.
            lay.write("bin/quarrystamp", "#!/bin/sh\ncat >/dev/null\npwd -P\n", 0o755)
            if not os.path.exists(os.path.join(lay.bin, "pandoc")):
                lay.write("bin/pandoc", "#!/bin/sh\n", 0o755)
            run = harness.run_app(lay, scenario=SCENARIO % (json.dumps(root), json.dumps(other)), timeout=60)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            r = run.report("results")

            # "." pieces and doubled "/" make the folders they name, ancestors included.
            for path, made in [("x/.", "x"), ("y/./", "y"), ("a//b/./", "a/b"), ("c/./d/.", "c/d")]:
                self.assertEqual(r["mkdir " + path], {"ok": True, "value": None}, msg)
                self.assertTrue(os.path.isdir(os.path.join(root, made)), made)

            # A destination naming the folder itself is an entry that exists;
            # a missing source is reported first.
            for to in ["", "."]:
                key = json.dumps(to)
                exists = {"ok": False, "error": "invalid path: destination exists: " + to}
                missing = {"ok": False, "error": "path not found: gone.md"}
                self.assertEqual(r["rename to " + key], exists, msg)
                self.assertEqual(r["move to " + key], exists, msg)
                self.assertEqual(r["rename missing to " + key], missing, msg)
                self.assertEqual(r["move missing to " + key], missing, msg)
            with open(os.path.join(root, "doc.md"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "# stays\n")
            self.assertEqual(os.listdir(other), [])

            # The renderer runs in baseDir, but not in the folder before a NUL.
            self.assertEqual(r["render in folder"], os.path.realpath(root), msg)
            self.assertEqual(r["render with NUL"], os.path.realpath(lay.root), msg)
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)


if __name__ == "__main__":
    unittest.main(verbosity=2)
