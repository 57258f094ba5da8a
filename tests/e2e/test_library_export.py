"""Export through the page API of the real app and the bundled renderer:
html and docx documents, several exports at once, the refusal of an unknown
format and of bad arguments, the texts for a renderer or converter missing
next to the executable (looked up afresh on every call), and a renderer that
fails."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def scenario(fix):
    with open(os.path.join(HERE, "scenarios", "library_export.js"), encoding="utf-8") as f:
        return "const FIX = %s;\n%s" % (json.dumps(fix), f.read())


def have_sidecars():
    return all(os.path.exists(os.path.join(harness.bin_dir(), n)) for n in ("quarrystamp", "pandoc"))


@unittest.skipUnless(have_sidecars(), "the build holds no quarrystamp/pandoc sidecars")
class LibraryExport(unittest.TestCase):
    def test_html_docx_and_refusals(self):
        with harness.Layout(server="packaged") as lay:
            lay.write("notes/a.md", "# A\n")
            run = harness.run_app(lay, scenario=scenario({"dir": lay.path("notes"), "part": "render"}),
                                  timeout=120)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)

            html = run.report("html")
            self.assertEqual(html.get("keys"), ["data_b64"], msg)
            self.assertRegex(html["text"], r'<h1[^>]*>Quarterly report</h1>')
            self.assertIn("caf\u00e9", html["text"])

            docx = run.report("docx")
            self.assertEqual(docx.get("keys"), ["data_b64"], msg)
            self.assertEqual(bytes(docx["head"]), b"PK\x03\x04", msg)
            self.assertGreater(docx["size"], 1000)

            many = run.report("many")
            self.assertEqual(len(many), 4, msg)
            for title, out in zip(["One", "Two", "Three", "Four"], many):
                self.assertIsInstance(out, str, msg)
                self.assertIn("Export " + title, out)
                self.assertEqual(out.count("Export "), 1, out)

            self.assertEqual(run.report("upper-case"), {"ok": False, "error": "unsupported export format 'HTML'"})
            self.assertEqual(run.report("no-markdown"), {
                "ok": False, "error": "invalid args `markdown` for command `render_markdown`: "
                                      "command render_markdown missing required key markdown"})
            bad = run.report("bad-base-dir")
            self.assertFalse(bad["ok"], msg)
            self.assertTrue(bad["error"].startswith("invalid args `baseDir` for command `render_markdown`: "
                                                    "invalid type: integer `7`"), bad)
            self.assertEqual(os.listdir(lay.path("notes")), ["a.md"], "an export wrote into the folder")
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)

    def test_sidecars_looked_up_on_every_call(self):
        with harness.Layout(server="packaged") as lay:
            for name in ("quarrystamp", "pandoc"):
                os.rename(os.path.join(lay.bin, name), os.path.join(lay.bin, name + ".aside"))
            lay.write("bin/failing", "#!/bin/sh\ncat >/dev/null\nprintf '  template minimal_pdf is missing\\n' >&2\nexit 1\n", 0o755)
            run = harness.run_app(lay, scenario=scenario({"bin": lay.bin, "part": "sidecars"}), timeout=120)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            self.assertEqual(run.report("no-renderer"), {
                "ok": False, "error": "bundled 'quarrystamp' sidecar not found at " + lay.bin + "/quarrystamp"}, msg)
            self.assertEqual(run.report("restore-renderer"), {"ok": True, "value": None}, msg)
            self.assertEqual(run.report("no-converter"), {
                "ok": False, "error": "bundled 'pandoc' sidecar not found at " + lay.bin + "/pandoc"}, msg)
            self.assertEqual(run.report("restore-converter"), {"ok": True, "value": None}, msg)
            self.assertRegex(run.report("restored"), r'<h1[^>]*>Back again</h1>', msg)
            self.assertTrue(run.report("swapped"), msg)
            self.assertEqual(run.report("failed"), {
                "ok": False, "error": "quarrystamp could not render 'pdf': template minimal_pdf is missing"}, msg)
            self.assertTrue(run.report("swapped-back"), msg)
            self.assertRegex(run.report("again"), r'<h1[^>]*>Back again</h1>', msg)
            self.assertEqual(run.returncode, 0, msg)
            self.assertEqual(run.leftovers, [], "a server outlived the app\n" + msg)


if __name__ == "__main__":
    harness.main()
