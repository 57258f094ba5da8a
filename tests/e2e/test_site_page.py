"""The stand-in page as a user drives it: open a folder by typing its path,
pick a Markdown file, edit and save it, see the change event, export."""

import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCENARIO = r"""
const DIR = %s;
const $ = (id) => document.getElementById(id);
const texts = (sel) => Array.from(document.querySelectorAll(sel)).map((li) => li.textContent);
// Open the folder by typing its path.
$('folder-path').value = DIR;
$('folder-form').requestSubmit();
await waitFor(() => texts('#files li').includes('notes/a.md'));
report('listed', texts('#files li'));

// Open, edit, save.
Array.from(document.querySelectorAll('#files li')).find((li) => li.textContent === 'notes/a.md').click();
await waitFor(() => $('text').value === '# A\n');
$('text').value = '# A, edited\n';
$('save').click();
await waitFor(() => /sha-256/.test($('saved').textContent));
report('saved', $('saved').textContent);

// The save shows up as a change event.
try {
  await waitFor(() => document.querySelectorAll('#events li').length > 0, 5000);
  report('events', texts('#events li'));
} catch (e) {
  report('events', null);
}

// Export to HTML: the preview shows the document.
$('format').value = 'html';
$('export').click();
await waitFor(() => !$('preview').hidden && $('preview').srcdoc.includes('edited'));
report('export', $('preview').srcdoc);
"""


class SitePage(unittest.TestCase):
    def test_open_edit_save_watch_export(self):
        with harness.Layout(server="packaged") as lay:
            lay.write("docs/notes/a.md", "# A\n")
            lay.write("docs/b.txt", "b\n")
            folder = lay.path("docs")
            run = harness.run_app(lay, scenario=SCENARIO % json.dumps(folder), settle=0.3, timeout=60,
                                  screenshot="stand-in-page-editing")
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            self.assertEqual(sorted(run.report("listed")), ["b.txt", "notes/a.md"], msg)
            with open(lay.path("docs/notes/a.md"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "# A, edited\n")
            digest = hashlib.sha256(b"# A, edited\n").hexdigest()
            self.assertEqual(run.report("saved"), "saved · sha-256 " + digest, msg)
            events = run.report("events")
            self.assertTrue(events, "no change event shown\n" + msg)
            self.assertRegex(run.report("export"), r"<h1[^>]*>A, edited</h1>", msg)
            self.assertEqual(run.leftovers, [], msg)


if __name__ == "__main__":
    harness.main()
