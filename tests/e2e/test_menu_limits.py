"""Menus as a hostile page builds them, in the real app: a chain of submenus
10,000 deep and a submenu of 100,000 entries are refused at the limits with
texts naming them; what is accepted shows as a working menu bar, can be taken
away, popped up and dismissed, and is still there when the app exits; and a
change to one entry of a 9,000-entry bar shows in place, not through a
rebuilt bar: its menu, open meanwhile, stays open."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

from test_page_resources import display_of_its_own  # noqa: E402

COMMON = r"""
const must = async (cmd, args) => {
  const r = await call(cmd, args);
  if (!r.ok) throw new Error(cmd + ': ' + r.error);
  return r.value;
};
// `n` plain entries, made 1,000 calls at a time.
async function entries(n, prefix) {
  const out = [];
  for (let i = 0; i < n; i += 1000) {
    const batch = [];
    for (let j = i; j < Math.min(n, i + 1000); j++)
      batch.push(must('plugin:menu|new', {kind: 'item', text: prefix + ' ' + j}));
    out.push(...await Promise.all(batch));
  }
  return out;
}
// The menu `rid` as a context menu, until the test has pressed Escape and then "p" in the page.
async function popupAndWait(rid) {
  const pressed = new Promise((resolve) => addEventListener('keydown', (e) => { if (e.key === 'p') resolve(); }));
  await must('plugin:menu|popup', {rid, at: {x: 120, y: 80}});
  await report('popup', true);
  await pressed;
}
"""

DEEP = COMMON + r"""
// From the top down: each submenu appended to the one before.
const bar = await must('plugin:menu|new', {});
let parent = bar, levels = 1, refusal = null;
for (let i = 0; i < 10000; i++) {
  const sub = await must('plugin:menu|new', {kind: 'submenu', text: 'Level ' + (levels + 1)});
  const r = await call('plugin:menu|append', {rid: parent, items: [sub]});
  if (!r.ok) { refusal = r.error; break; }
  parent = sub;
  levels++;
}
// From the bottom up: each submenu made holding the one before.
let below = await must('plugin:menu|new', {kind: 'item', text: 'Leaf'}), upward = 0, upRefusal = null;
for (let i = 0; i < 10000; i++) {
  const r = await call('plugin:menu|new', {kind: 'submenu', text: 'Up ' + i, items: [below]});
  if (!r.ok) { upRefusal = r.error; break; }
  below = r.value;
  upward++;
}
await report('built', {bar, parent, levels, refusal, upward, upRefusal});
await must('plugin:menu|set_as_window_menu', {rid: bar});
await sleep(300);
await must('plugin:menu|set_as_window_menu', {rid: null});
await sleep(300);
await must('plugin:menu|set_as_window_menu', {rid: bar});
await popupAndWait(bar);
await report('version', await must('plugin:app|version'));
await report('left', true);  // the bar stays while the app exits
"""

WIDE = COMMON + r"""
const items = await entries(100000, 'Entry');
const wide = await call('plugin:menu|new', {kind: 'submenu', text: 'Wide', items});
// Appended 1,000 at a time until refused.
const sub = await must('plugin:menu|new', {kind: 'submenu', text: 'Many'});
let held = 0, appendRefusal = null;
for (let i = 0; i < items.length; i += 1000) {
  const r = await call('plugin:menu|append', {rid: sub, items: items.slice(i, i + 1000)});
  if (!r.ok) { appendRefusal = r.error; break; }
  held += 1000;
}
const tooBig = await call('plugin:menu|new', {items: [sub]});  // the submenu and its entries
await must('plugin:menu|remove_at', {rid: sub, position: 0});
const bar = await must('plugin:menu|new', {items: [sub]});
await must('plugin:menu|set_as_window_menu', {rid: bar});
await report('built', {wide, held, appendRefusal, tooBig});
await popupAndWait(sub);
await must('plugin:menu|set_as_window_menu', {rid: null});
await sleep(300);
await must('plugin:menu|set_as_window_menu', {rid: bar});
await report('version', await must('plugin:app|version'));
await report('left', true);
"""

CHANGE = COMMON + r"""
const items = await entries(9000, 'Entry');
const bar = await must('plugin:menu|new', {items: [await must('plugin:menu|new', {kind: 'submenu', text: 'Many', items})]});
await must('plugin:menu|set_as_window_menu', {rid: bar});
// The test presses "g", then opens "Many" from the bar; its entries change while it is open.
const go = new Promise((resolve) => addEventListener('keydown', (e) => { if (e.key === 'g') resolve(); }));
await report('ready', true);
await go;
await report('go', true);
await sleep(3000);
const target = items[10], rounds = [];
for (let k = 0; k < 5; k++) {
  const t0 = performance.now();
  const [change, trivial] = await Promise.all([
    call('plugin:menu|set_text', {rid: target, text: 'Changed ' + k}),
    call('plugin:app|version')]);
  rounds.push({change, trivial: trivial.ok, ms: performance.now() - t0});
}
await report('rounds', rounds);
await report('text', await must('plugin:menu|text', {rid: target}));
"""


def visible_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True,
                         timeout=10).stdout
    return set(out.split())


class MenuLimits(unittest.TestCase):
    def run_menus(self, scenario, timeout):
        """Runs `scenario` on a display of its own: Escape closes its context menu, "p" tells the page so."""
        if not shutil.which("xdotool"):
            self.skipTest("no xdotool (scripts/deps.sh installs it)")

        def dismiss(run):
            time.sleep(1.0)
            subprocess.run(["xdotool", "key", "Escape"], capture_output=True, timeout=10)
            time.sleep(0.5)
            _, ids = harness.top_level_windows(run.pid)
            end = time.monotonic() + 30
            while ids and not run.has_report("left") and time.monotonic() < end:
                subprocess.run(["xdotool", "windowfocus", ids[0], "key", "p"], capture_output=True, timeout=10)
                wait = time.monotonic() + 3
                while not run.has_report("left") and time.monotonic() < wait:
                    time.sleep(0.05)
            time.sleep(0.5)
            return "dismissed"

        with display_of_its_own(), harness.Layout(server="packaged") as lay:
            run = harness.run_app(lay, scenario=scenario, until=lambda r: r.has_report("popup"), timeout=timeout,
                                  before_stop=dismiss)
        msg = run.describe()
        self.assertFalse(run.timed_out, msg)
        self.assertFalse(run.has_report("error"), msg)
        self.assertTrue(run.has_report("left"), "the page went on after the context menu closed\n" + msg)
        self.assertTrue(run.alive_at_stop, msg)
        self.assertEqual(run.returncode, 0, "the app ends cleanly with its menu bar in place\n" + msg)
        return run, msg

    def test_a_chain_10000_deep_is_refused_past_64_levels(self):
        run, msg = self.run_menus(DEEP, timeout=240)
        built = run.report("built")
        self.assertEqual(built["levels"], 64, msg)
        self.assertEqual(built["refusal"], "the entries cannot go into the menu %d: the menu %d holding it would "
                         "nest 65 levels of menus, past the limit of 64 levels" % (built["parent"], built["bar"]), msg)
        self.assertEqual(built["upward"], 64, "64 submenus, each holding the one before: 64 levels\n" + msg)
        self.assertEqual(built["upRefusal"], "a menu of these entries would nest 65 levels of menus, past the limit "
                                             "of 64 levels", msg)

    def test_b_submenu_of_100000_entries_is_refused_past_10000(self):
        run, msg = self.run_menus(WIDE, timeout=280)
        built = run.report("built")
        self.assertEqual(built["wide"], {"ok": False, "error": "a menu of these entries would hold 100000 entries, "
                                         "past the limit of 10000 entries in one menu (its submenus' entries "
                                         "included)"}, msg)
        self.assertEqual(built["held"], 10000, msg)
        self.assertTrue(built["appendRefusal"].endswith(": it would hold 11000 entries, past the limit of 10000 "
                                                        "entries in one menu (its submenus' entries included)"), msg)
        self.assertEqual(built["tooBig"]["error"], "a menu of these entries would hold 10001 entries, past the limit "
                                                   "of 10000 entries in one menu (its submenus' entries included)", msg)

    def test_c_one_entry_of_a_9000_entry_bar_changes_in_place(self):
        """The entry's text changes while its menu is open: the menu stays open (a rebuilt bar would close it)."""
        if not shutil.which("xdotool"):
            self.skipTest("no xdotool (scripts/deps.sh installs it)")

        def open_and_watch(run):
            _, ids = harness.top_level_windows(run.pid)
            if not ids:
                return "no window"
            end = time.monotonic() + 30
            while not run.has_report("go") and time.monotonic() < end:
                subprocess.run(["xdotool", "windowfocus", ids[0], "key", "g"], capture_output=True, timeout=10)
                wait = time.monotonic() + 2
                while not run.has_report("go") and time.monotonic() < wait:
                    time.sleep(0.05)
            info = subprocess.run(["xwininfo", "-id", ids[0]], capture_output=True, text=True, timeout=10).stdout
            x0 = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            y0 = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            before = visible_windows(run.pid)
            subprocess.run(["xdotool", "mousemove", str(x0 + 20), str(y0 + 10), "click", "1"], capture_output=True,
                           timeout=10)
            time.sleep(1.0)
            opened = visible_windows(run.pid) - before
            end = time.monotonic() + 60
            while not run.has_report("text") and time.monotonic() < end:
                time.sleep(0.05)
            still = visible_windows(run.pid)
            harness.screenshot("menu-changed-while-open", "root")
            subprocess.run(["xdotool", "key", "Escape"], capture_output=True, timeout=10)
            return {"opened": sorted(opened), "open after": sorted(opened & still)}

        with display_of_its_own(), harness.Layout(server="packaged") as lay:
            run = harness.run_app(lay, scenario=CHANGE, timeout=240, before_stop=open_and_watch,
                                  until=lambda r: r.has_report("ready"))
        msg = run.describe() + "\nwindows: %r" % (run.before_stop,)
        self.assertFalse(run.has_report("error"), msg)
        rounds = run.report("rounds")
        self.assertEqual([r["change"] for r in rounds], [{"ok": True, "value": None}] * 5, msg)
        self.assertTrue(all(r["trivial"] for r in rounds), msg)
        self.assertEqual(run.report("text"), "Changed 4", msg)
        self.assertEqual(len(run.before_stop["opened"]), 1, "the bar's menu opened\n" + msg)
        self.assertEqual(run.before_stop["open after"], run.before_stop["opened"], msg)


if __name__ == "__main__":
    harness.main()
