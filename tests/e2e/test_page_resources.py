"""Page services from the granted page of the real app: every granted
page-service key has a handler, and menus show in the window (a menu bar
above the web view, a context menu at a point) and report the entry a user
clicks. Screenshots land in build/<preset>/e2e-shots/."""

import contextlib
import json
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


def granted_keys():
    """The granted table's keys, as the program's own context/ builds it."""
    probe = os.path.join(harness.build_dir(), "probes", "granted_keys")
    return subprocess.run([probe], capture_output=True, text=True, check=True, timeout=30).stdout.split()


# Arguments for the few keys whose empty call would wait on a user (a modal
# dialog) or change the window; every other key is called with {}. An error
# reply is fine here: the question is only whether a handler answers.
OVERRIDES = {
    "plugin:dialog|message": {"message": 7},
    "plugin:dialog|open": {"title": 7},
    "plugin:dialog|save": {"title": 7},
    "plugin:webview|internal_toggle_devtools": {"label": "nope"},
    "plugin:window|internal_toggle_maximize": {"label": "nope"},
    "plugin:window|set_title": {"value": "fernhollow"},
}

EVERY_KEY = r"""
const KEYS = KEYS_JSON, OVERRIDES = OVERRIDES_JSON;
const out = {};
for (const key of KEYS) {
  const timeout = new Promise((r) => setTimeout(() => r({ok: false, error: 'no answer within 15 s'}), 15000));
  out[key] = await Promise.race([call(key, OVERRIDES[key] || {}), timeout]);
}
report('replies', out);
"""

MENUS = r"""
const must = async (cmd, args) => {
  const r = await call(cmd, args);
  if (!r.ok) throw new Error(cmd + ': ' + r.error);
  return r.value;
};
const entry = (args) => must('plugin:menu|new', args);
const red = [];
for (let i = 0; i < 16 * 16; i++) red.push(220, 40, 40, 255);
const icon = await must('plugin:image|new', {rgba: red, width: 16, height: 16});
const file = await entry({kind: 'submenu', text: 'File', items: [
  await entry({kind: 'item', id: 'open', text: 'Open…', accelerator: 'CmdOrCtrl+O'}),
  await entry({kind: 'check', id: 'wrap', text: 'Wrap lines', checked: true}),
  await entry({kind: 'icon', id: 'pic', text: 'With an icon', icon}),
  await entry({kind: 'separator'}),
  await entry({kind: 'predefined', item: 'quit'})]});
const edit = await entry({kind: 'submenu', text: 'Edit', items: [
  await entry({kind: 'predefined', item: 'copy'}), await entry({kind: 'predefined', item: 'paste'})]});
const bar = await entry({items: [file, edit, await entry({kind: 'item', id: 'go', text: 'Go'})]});
await must('plugin:menu|set_as_window_menu', {rid: bar});
const events = await listen('menu-activated');
await sleep(500);
await report('bar', {webview: await must('plugin:webview|webview_position'),
                     size: await must('plugin:webview|webview_size')});
// The test takes its pictures of the menu bar, then presses "p" in the page.
await new Promise((resolve) => addEventListener('keydown', (e) => { if (e.key === 'p') resolve(); }));
const context = await entry({items: [
  await entry({kind: 'item', id: 'first', text: 'First action'}),
  await entry({kind: 'item', id: 'second', text: 'Second action (disabled)', enabled: false}),
  await entry({kind: 'check', id: 'third', text: 'Third, a check'})]});
await must('plugin:menu|popup', {rid: context, at: {x: 200, y: 120}});
await report('popup', true);
await report('activated', await events.next(20000));
// Then "Wrap lines" from the bar: a check entry, whose bar is rebuilt with its new state.
await report('toggled', await events.next(20000));
await report('wrap', await must('plugin:menu|get', {rid: bar, id: 'wrap'}).then(
    (e) => must('plugin:menu|is_checked', {rid: e.rid})));
// The bar can go again; the web view takes the room back.
await must('plugin:menu|set_as_window_menu', {rid: null});
await sleep(300);
await report('after', {webview: await must('plugin:webview|webview_position')});
"""


DESKTOP = r"""
const must = async (cmd, args) => {
  const r = await call(cmd, args);
  if (!r.ok) throw new Error(cmd + ': ' + r.error);
  return r.value;
};
const R = {};
const actions = await listen('notification-action');
R.types = await call('plugin:notification|register_action_types',
    {types: [{id: 'reply', actions: [{id: 'open', title: 'Open'}, {id: 'later', title: 'Later'}]}]});
R.one = await call('plugin:notification|notify', {id: 5, title: 'One', body: 'first'});
R.batch = await call('plugin:notification|batch', {notifications: [
    {id: 6, title: 'Two'}, {options: {id: 7, title: 'Three', body: 'with actions', actionTypeId: 'reply'}}]});
R.emptyBatch = await call('plugin:notification|batch', {notifications: []});
R.active = await call('plugin:notification|get_active');
R.action = await actions.next(10000);
R.unknownType = await call('plugin:notification|notify', {title: 'x', actionTypeId: 'nope'});
R.scheduled = await call('plugin:notification|notify', {title: 'later', schedule: {at: {date: '2030-01-01'}}});
R.remove = await call('plugin:notification|remove_active', {notifications: [5, {id: 6}]});
await sleep(300);
R.after = await call('plugin:notification|get_active');

const red = [];
for (let i = 0; i < 8 * 8; i++) red.push(200, 30, 30, 255);
const icon = await must('plugin:image|new', {rgba: red, width: 8, height: 8});
const menu = await must('plugin:menu|new', {items: [await must('plugin:menu|new', {kind: 'item', text: 'Show'})]});
R.tray = await call('plugin:tray|new', {id: 'fh', tooltip: 'Notes', icon, menu});
R.trayGet = await call('plugin:tray|get_by_id', {id: 'fh'});
R.traySet = await call('plugin:tray|set_title', {rid: R.tray.value, title: 'Notes'});
await sleep(300);
await report('shown', true);
await sleep(3000);  // the test looks at the icon file meanwhile (it sees the report late on a busy machine)
R.trayClose = await call('plugin:resources|close', {rid: R.tray.value});
R.trayAfter = await call('plugin:tray|get_by_id', {id: 'fh'});
await sleep(300);
report('replies', R);
"""


@contextlib.contextmanager
def display_of_its_own():
    """An Xvfb display for this test alone: clicks and context menus are not
    to meet the windows (and pointer grabs) of tests running beside it."""
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    old = os.environ.get("DISPLAY")
    try:
        os.environ["DISPLAY"] = ":" + server.stdout.readline().strip()
        yield
    finally:
        if old is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = old
        server.terminate()
        server.wait()
        server.stdout.close()


class PageResources(unittest.TestCase):
    def test_every_granted_page_service_key_has_a_handler(self):
        keys = [k for k in granted_keys() if k.startswith("plugin:")]
        self.assertEqual(len(keys), 115, keys)
        scenario = EVERY_KEY.replace("KEYS_JSON", json.dumps(keys)).replace("OVERRIDES_JSON", json.dumps(OVERRIDES))
        with harness.Layout(server="packaged") as lay:
            run = harness.run_app(lay, scenario=scenario, timeout=240)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)
            replies = run.report("replies")
            self.assertEqual(sorted(replies), sorted(keys), msg)
            for key in keys:
                with self.subTest(key=key):
                    reply = replies[key]
                    self.assertNotEqual(reply, {"ok": False, "error": "Command %s not found" % key})
                    self.assertNotIn("not allowed by ACL", reply.get("error", ""))
                    self.assertNotEqual(reply.get("error"), "no answer within 15 s")
            # A few that answer the same on every desktop.
            self.assertEqual(replies["plugin:notification|get_pending"], {"ok": True, "value": []})
            self.assertEqual(replies["plugin:notification|list_channels"], {"ok": True, "value": []})
            self.assertEqual(replies["plugin:notification|create_channel"],
                             {"ok": False, "error": "notification channels are not supported on this desktop"})
            self.assertEqual(replies["plugin:menu|set_as_help_menu_for_nsapp"], {"ok": True, "value": None})
            self.assertTrue(replies["plugin:menu|new"]["ok"], msg)
            self.assertTrue(replies["plugin:tray|new"]["error"].startswith("no tray host is running: "), msg)

    def test_menu_bar_and_context_menu(self):
        if not shutil.which("xdotool"):
            self.skipTest("no xdotool (scripts/deps.sh installs it)")
        shots = {}

        def look_and_click(run):
            windows, ids = harness.top_level_windows(run.pid)
            if not ids:
                return "no window"
            wid = ids[0]
            subprocess.run(["xdotool", "windowraise", wid], capture_output=True, timeout=10)
            time.sleep(0.5)
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, timeout=10).stdout
            x0 = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            y0 = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            shots["bar"] = harness.screenshot("menu-bar", wid)
            # "File" opened from the bar, as a user would.
            subprocess.run(["xdotool", "mousemove", str(x0 + 18), str(y0 + 10), "click", "1"], capture_output=True,
                           timeout=10)
            time.sleep(0.7)
            shots["file"] = harness.screenshot("menu-bar-file", "root")
            subprocess.run(["xdotool", "key", "Escape"], capture_output=True, timeout=10)
            time.sleep(0.5)
            # "p" reaches the page once the menu is closed; the page then pops its context menu up.
            end = time.monotonic() + 30
            while not run.has_report("popup") and time.monotonic() < end:
                subprocess.run(["xdotool", "windowfocus", wid, "key", "p"], capture_output=True, timeout=10)
                wait = time.monotonic() + 3
                while not run.has_report("popup") and time.monotonic() < wait:
                    time.sleep(0.05)
            time.sleep(1.0)
            shots["popup"] = harness.screenshot("context-menu", "root")
            # The context menu's first entry, just below and right of its corner.
            top = run.report("bar")["webview"]["y"]
            subprocess.run(["xdotool", "mousemove", str(x0 + 200 + 30), str(y0 + top + 120 + 12)],
                           capture_output=True, timeout=10)
            time.sleep(0.3)
            subprocess.run(["xdotool", "click", "1"], capture_output=True, timeout=10)
            end = time.monotonic() + 20
            while not run.has_report("activated") and time.monotonic() < end:
                time.sleep(0.05)
            subprocess.run(["xdotool", "mousemove", str(x0 + 18), str(y0 + 10), "click", "1"], capture_output=True,
                           timeout=10)
            time.sleep(0.7)
            subprocess.run(["xdotool", "mousemove", str(x0 + 60), str(y0 + 62), "click", "1"], capture_output=True,
                           timeout=10)
            end = time.monotonic() + 20
            while not run.has_report("after") and time.monotonic() < end:
                time.sleep(0.05)
            return "clicked"

        with display_of_its_own(), harness.Layout(server="packaged") as lay:
            run = harness.run_app(lay, scenario=MENUS, until=lambda r: r.has_report("bar"), timeout=120,
                                  before_stop=look_and_click)
            msg = run.describe() + "\nshots: %r" % shots
            self.assertFalse(run.has_report("error"), msg)
            self.assertEqual(run.before_stop, "clicked", msg)
            bar = run.report("bar")
            # The menu bar sits above the web view: the view starts below it and keeps the width.
            self.assertEqual(bar["webview"]["x"], 0, msg)
            self.assertGreater(bar["webview"]["y"], 10, msg)
            self.assertEqual(bar["size"]["width"], 1100, msg)
            self.assertEqual(bar["size"]["height"], 760 - bar["webview"]["y"], msg)
            activated = run.report("activated")
            self.assertEqual(activated["id"], "first", msg)
            self.assertEqual(activated["window"], "main", msg)
            toggled = run.report("toggled")
            self.assertEqual((toggled["id"], toggled["window"], toggled["checked"]), ("wrap", "main", False), msg)
            self.assertIs(run.report("wrap"), False, msg)
            self.assertEqual(run.report("after"), {"webview": {"x": 0, "y": 0}}, msg)
            for name in ("bar", "file", "popup"):
                self.assertTrue(shots.get(name) and os.path.getsize(shots[name]) > 0, msg)

    def test_notifications_and_a_tray_icon_on_a_desktop(self):
        """On a session bus of its own with a stand-in desktop (a notification
        service that "clicks" the first action, and a tray host)."""
        with harness.FakeDesktop() as desk:
            with harness.Layout(server="packaged") as lay:
                run_dir = lay.path("run")
                os.makedirs(run_dir, mode=0o700)
                icons = os.path.join(run_dir, "co.tallowmere.fernhollow")
                seen = {}

                def look(run):
                    seen["icons"] = sorted(os.listdir(icons)) if os.path.isdir(icons) else []
                    end = time.monotonic() + 20
                    while not run.has_report("replies") and time.monotonic() < end:
                        time.sleep(0.05)
                    seen["after"] = sorted(os.listdir(icons)) if os.path.isdir(icons) else []

                run = harness.run_app(lay, scenario=DESKTOP, until=lambda r: r.has_report("shown"), timeout=90,
                                      env={"DBUS_SESSION_BUS_ADDRESS": desk.address, "XDG_RUNTIME_DIR": run_dir},
                                      before_stop=look)
            lines = desk.stop()
            msg = run.describe() + "\ndesktop: %r\nicons: %r" % (lines, seen)
            self.assertFalse(run.has_report("error"), msg)
            r = run.report("replies")
            ok = {"ok": True, "value": None}
            for key in ("types", "one", "batch", "emptyBatch", "remove", "traySet", "trayClose"):
                self.assertEqual(r[key], ok, (key, msg))
            self.assertEqual(r["active"]["value"], [{"id": 5, "title": "One", "body": "first"},
                                                    {"id": 6, "title": "Two", "body": ""},
                                                    {"id": 7, "title": "Three", "body": "with actions"}], msg)
            self.assertEqual(r["action"], {"id": 7, "actionTypeId": "reply", "actionId": "open"}, msg)
            self.assertEqual(r["after"]["value"], [{"id": 7, "title": "Three", "body": "with actions"}], msg)
            self.assertEqual(r["unknownType"], {"ok": False, "error": "failed to show the notification: no action "
                                                                      "type with the id `nope` was registered"}, msg)
            self.assertTrue(r["scheduled"]["error"].startswith("scheduled notifications are not supported"), msg)
            notes = [l for l in lines if l.startswith(("NOTIFY", "CLOSE"))]
            self.assertEqual(notes, ["NOTIFY 1 One|first|", "NOTIFY 2 Two||",
                                     "NOTIFY 3 Three|with actions|open,Open,later,Later", "CLOSE 1", "CLOSE 2"], msg)
            # The tray icon: registered with the tray host, its picture a file while shown.
            self.assertTrue(r["tray"]["ok"], msg)
            self.assertEqual(r["trayGet"], {"ok": True, "value": r["tray"]["value"]}, msg)
            self.assertEqual(r["trayAfter"], {"ok": True, "value": None}, msg)
            self.assertTrue(any(l.startswith("TRAY ") for l in lines), msg)
            self.assertEqual(len(seen["icons"]), 1, msg)
            self.assertTrue(seen["icons"][0].endswith(".png"), msg)
            self.assertEqual(seen["after"], [], "a closed tray icon leaves no file behind\n" + msg)


if __name__ == "__main__":
    unittest.main(verbosity=2)
