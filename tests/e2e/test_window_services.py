"""The built-in window, web view, app and path commands, called from the page
of the real app's window "main" (1100x760 on the stand-in server, under Xvfb
with no window manager, so at scale 1)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCENARIO = r"""
const calls = {
  innerSize: ['plugin:window|inner_size'],
  outerSize: ['plugin:window|outer_size'],
  innerPosition: ['plugin:window|inner_position'],
  scale: ['plugin:window|scale_factor'],
  visible: ['plugin:window|is_visible'],
  decorated: ['plugin:window|is_decorated'],
  fullscreen: ['plugin:window|is_fullscreen'],
  theme: ['plugin:window|theme'],
  windows: ['plugin:window|get_all_windows'],
  current: ['plugin:window|current_monitor'],
  primary: ['plugin:window|primary_monitor'],
  monitors: ['plugin:window|available_monitors'],
  atOrigin: ['plugin:window|monitor_from_point', {x: 0, y: 0}],
  farAway: ['plugin:window|monitor_from_point', {x: -100000, y: -100000}],
  cursor: ['plugin:window|cursor_position'],
  otherWindow: ['plugin:window|inner_size', {label: 'nope'}],
  webviews: ['plugin:webview|get_all_webviews'],
  webviewSize: ['plugin:webview|webview_size'],
  webviewPosition: ['plugin:webview|webview_position'],
  multiple: ['plugin:app|supports_multiple_windows'],
  bundle: ['plugin:app|bundle_type'],
  join: ['plugin:path|join', {paths: ['notes', '../drafts', 'a.md']}],
  basename: ['plugin:path|basename', {path: '/x/report.md', ext: '.md'}],
  appConfig: ['plugin:path|resolve_directory', {directory: 'appConfig', path: 'settings.json'}],
  badPath: ['plugin:path|dirname', {path: 7}],
  menu: ['plugin:menu|new', {kind: 'bar'}],
};
const out = {};
for (const [name, [cmd, args]] of Object.entries(calls)) out[name] = await call(cmd, args);
// Opening and closing the inspector, maximizing and restoring: each answers null.
out.toggles = [];
for (const cmd of ['plugin:webview|internal_toggle_devtools', 'plugin:webview|internal_toggle_devtools',
                   'plugin:window|internal_toggle_maximize', 'plugin:window|internal_toggle_maximize']) {
  out.toggles.push(await call(cmd));
  await sleep(200);
}
out.afterToggles = await call('plugin:window|inner_size');
report('replies', out);
"""


class WindowServices(unittest.TestCase):
    def test_queries_and_path_helpers_from_the_page(self):
        with harness.Layout(server="packaged") as lay:
            cfg = lay.path("cfg")
            run = harness.run_app(lay, scenario=SCENARIO, env={"XDG_CONFIG_HOME": cfg}, timeout=90)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            r = run.report("replies")

            def ok(name):
                self.assertTrue(r[name]["ok"], (name, r[name]))
                return r[name]["value"]

            self.assertEqual(ok("innerSize"), {"width": 1100, "height": 760})
            outer = ok("outerSize")
            self.assertGreaterEqual(outer["width"], 1100)
            self.assertGreaterEqual(outer["height"], 760)
            self.assertEqual(set(ok("innerPosition")), {"x", "y"})
            self.assertEqual(ok("scale"), 1)
            self.assertIs(ok("visible"), True)
            self.assertIs(ok("decorated"), True)
            self.assertIs(ok("fullscreen"), False)
            self.assertIn(ok("theme"), ("light", "dark"))
            self.assertEqual(ok("windows"), ["main"])

            monitors = ok("monitors")
            self.assertGreaterEqual(len(monitors), 1)
            for m in monitors:
                self.assertEqual(set(m), {"name", "size", "position", "scale_factor"})
                self.assertGreater(m["size"]["width"], 0)
            self.assertIn(ok("current"), monitors)
            self.assertIn(ok("primary"), monitors)
            self.assertIn(ok("atOrigin"), monitors)
            self.assertIsNone(ok("farAway"))
            self.assertEqual(set(ok("cursor")), {"x", "y"})
            self.assertEqual(r["otherWindow"], {"ok": False, "error": "no window with the label `nope`"})

            self.assertEqual(ok("webviews"), [{"label": "main", "windowLabel": "main"}])
            self.assertEqual(ok("webviewSize"), {"width": 1100, "height": 760})
            self.assertEqual(ok("webviewPosition"), {"x": 0, "y": 0})

            self.assertIs(ok("multiple"), True)
            self.assertIsNone(ok("bundle"))
            self.assertEqual(ok("join"), "drafts/a.md")
            self.assertEqual(ok("basename"), "report")
            self.assertEqual(ok("appConfig"), os.path.join(cfg, "co.tallowmere.fernhollow", "settings.json"))
            self.assertEqual(r["badPath"], {"ok": False,
                                            "error": "invalid args `path` for command `dirname`: expected a string"})
            self.assertEqual(r["toggles"], [{"ok": True, "value": None}] * 4)
            self.assertEqual(ok("afterToggles"), {"width": 1100, "height": 760})
            self.assertEqual(r["menu"], {"ok": False, "error": "invalid args `kind` for command `new`: unknown kind "
                                                               "`bar`, expected menu, submenu, item, check, icon, "
                                                               "separator or predefined"})


if __name__ == "__main__":
    harness.main()
