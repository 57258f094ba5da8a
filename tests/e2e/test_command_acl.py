"""Who may call commands, decided by the real binary: the page's origin, its
window and its frame.

The stand-in server's page is allowed everything in the window "main" when
it comes from http://127.0.0.1; the same page from another origin, the
start-up error page, a frame of another origin and any window the page
tries to open get nothing through. Refused calls are made with commands that
would leave a file behind, and the test looks on disk that none ran.
"""

import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)


def refused(cmd):
    return {"ok": False, "error": "Command " + cmd + " not allowed by ACL"}


def folder_js(lay, rel):
    """A folder handle for `rel` under the layout, as JS source."""
    return json.dumps({"id": "0c9f3a52-3d2b-4c1e-9a4f-6f2d8c1b7e10", "path": lay.path(rel), "name": rel})


class Inspector:
    """Runs script in a page through WebKit's remote inspector: the app is
    started with WEBKIT_INSPECTOR_HTTP_SERVER, which lists the inspectable
    pages over HTTP and talks to each over a WebSocket (a minimal client)."""

    def __init__(self, port, timeout=10):
        listing = urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=timeout).read().decode()
        m = re.search(r"/socket/\d+/\d+/WebPage", listing)
        if not m:
            raise AssertionError("no inspectable page: " + listing)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (m.group(0), port, key))
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self._read(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise AssertionError("no WebSocket: %r" % head)
        created = self._recv()
        self.target = created["params"]["targetInfo"]["targetId"]
        self.next_id = 100

    def close(self):
        self.sock.close()

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise OSError("the inspector closed the connection")
            out += chunk
        return out

    def _recv(self):
        data = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            op = b0 & 0x0F
            if op == 8:
                raise OSError("the inspector closed the connection")
            if op in (0, 1, 2):
                data += payload
                if b0 & 0x80:
                    return json.loads(data)

    def _send(self, obj):
        payload = json.dumps(obj).encode()
        n = len(payload)
        if n < 126:
            head = bytes([0x81, 0x80 | n])
        elif n < 65536:
            head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
        else:
            head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def evaluate(self, expression):
        """The value of `expression` in the page's own script world."""
        self.next_id += 1
        inner = {"id": self.next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send({"id": self.next_id, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.target, "message": json.dumps(inner)}})
        while True:
            m = self._recv()
            if m.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(m["params"]["message"])
            if reply.get("id") == self.next_id:
                result = reply["result"]
                if result.get("wasThrown"):
                    raise AssertionError("the page threw: %r" % result)
                return result["result"].get("value")

    def settled(self, expression, timeout=30):
        """Evaluates a promise-valued `expression`; its outcome as {ok, value|error}."""
        slot = "__e2e_%d" % (self.next_id + 1)
        self.evaluate("Promise.resolve().then(() => %s).then((v) => { window.%s = {ok: true, value: v}; },"
                      " (e) => { window.%s = {ok: false, error: String(e)}; }); 0" % (expression, slot, slot))
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = self.evaluate("window.%s" % slot)
            if v is not None:
                return v
            time.sleep(0.05)
        raise AssertionError("no outcome of " + expression)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Runs on every load of /app: first from 127.0.0.1 (allowed), then the same
# page from localhost (refused), then 127.0.0.1 again with a query and a
# fragment (allowed again: nothing carries over from one page to the next).
ORIGINS = r"""
const FOLDER = FOLDER_JSON;
const here = location.hostname + (location.search ? ' ' + location.search : '');
if (here === '127.0.0.1') {
  await report('first', {href: location.href, list: await call('fs_list_files', {folder: FOLDER}),
                         create: await call('fs_create_file', {folder: FOLDER, path: 'from-127.md'})});
  location.href = location.href.replace('127.0.0.1', 'localhost');
  await new Promise(() => {});
}
if (location.hostname === 'localhost') {
  const R = {href: location.href, api: typeof window.fernhollow};
  R.list = await call('fs_list_files', {folder: FOLDER});
  R.create = await call('fs_create_file', {folder: FOLDER, path: 'from-localhost.md'});
  R.createFolder = await call('fs_create_folder', {folder: FOLDER, path: 'dir-from-localhost'});
  R.register = await call('fs_register_folder', {path: FOLDER.path});
  R.opened = await call('take_opened_paths');
  R.setTitle = await call('plugin:window|set_title', {value: 'set from localhost'});
  R.listen = await window.fernhollow.listen('fs-change:x', () => {}).then(() => 'listening', (e) => e);
  // The bridge's message handler is in the page's reach, but a message
  // without the page API's key is refused: else a page could claim any address.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fernhollow;
  R.handler = typeof handler;
  if (handler) {
    R.spoofed = await handler.postMessage(location.href.replace('localhost', '127.0.0.1') + '\n' +
        JSON.stringify({cmd: 'fs_create_file', args: {folder: FOLDER, path: 'spoofed.md'}})).then(String, String);
  }
  await report('localhost', R);
  location.href = location.href.replace('localhost', '127.0.0.1').replace('/app', '/app?again=1#frag');
  await new Promise(() => {});
}
report('again', {href: location.href, list: await call('fs_list_files', {folder: FOLDER}),
                 title: await call('plugin:window|title')});
"""

# The top page (127.0.0.1) holds a frame of the same page from localhost.
# The frame tries every way it has to the bridge and reports for itself to
# its own server; the top page, still allowed, reports when the frame is
# through.
FRAME = r"""
const FOLDER = FOLDER_JSON;
if (window.top === window) {
  const frameDone = new Promise((resolve) => addEventListener('message', (e) => {
    if (e.data === 'frame-done') resolve();
  }));
  const f = document.createElement('iframe');
  f.src = location.href.replace('127.0.0.1', 'localhost').replace('/app', '/app?frame=1');
  document.body.prepend(f);
  await frameDone;
  await report('top', {list: await call('fs_list_files', {folder: FOLDER}),
                       create: await call('fs_create_file', {folder: FOLDER, path: 'from-top.md'})});
} else {
  const R = {origin: location.origin, api: typeof window.fernhollow};
  try { R.parentApi = typeof parent.fernhollow; } catch (e) { R.parentApi = 'blocked: ' + e.name; }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fernhollow;
  R.handler = typeof handler;
  if (handler) {
    // Posting straight to the handler, naming the top page's address.
    R.spoofed = await handler.postMessage(document.referrer + '\n' +
        JSON.stringify({cmd: 'fs_create_file', args: {folder: FOLDER, path: 'frame-spoofed.md'}})).then(String, String);
  }
  // The page API's events come as DOM events on the top document: out of the frame's reach.
  try {
    parent.document.dispatchEvent(new CustomEvent('fernhollow-bridge:events', {detail: 'x\x1e1\x1e'}));
    R.parentDispatch = 'sent';
  } catch (e) { R.parentDispatch = 'blocked: ' + e.name; }
  await report('frame', R);
  parent.postMessage('frame-done', '*');
  await new Promise(() => {});
}
"""

# Page services from the allowed page: one granted, the rest not.
SERVICES = r"""
const R = {};
R.setTitle = await call('plugin:window|set_title', {value: 'TITLE'});
R.title = await call('plugin:window|title');
for (const [name, cmd, args] of [
    ['setSize', 'plugin:window|set_size', {value: {Logical: {width: 400, height: 300}}}],
    ['appHide', 'plugin:app|app_hide', {}],
    ['close', 'plugin:window|close', {}],
    ['coreKept', 'plugin:core:window|set_title', {value: 'with core:'}],
    ['upperCase', 'FS_LIST_FILES', {}],
    ['unknown', 'fs_list_file', {}]]) {
  R[name] = await call(cmd, args);
}
R.titleAfter = await call('plugin:window|title');
report('services', R);
"""

# The popup the page asks for would run this: it reports what it could do.
POPUP = r"""
const FOLDER = FOLDER_JSON;
if (location.search === '?popup=1') {
  await report('popup', {api: typeof window.fernhollow,
                         create: await call('fs_create_file', {folder: FOLDER, path: 'from-popup.md'})});
  await new Promise(() => {});
}
const target = location.origin + '/app?popup=1';
const scripted = window.open(target, 'second', 'width=400,height=300');
// A real click (from the test) is a user gesture: no popup blocker in the way.
const button = document.createElement('button');
button.textContent = 'open';
button.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';
button.onclick = () => {
  const w = window.open(target, 'second', 'width=400,height=300');
  report('clicked', {opened: w === null ? 'null' : typeof w});
  const a = document.createElement('a');
  a.href = target;
  a.target = '_blank';
  document.body.append(a);
  a.click();
};
document.body.append(button);
await report('armed', {scripted: scripted === null ? 'null' : typeof scripted});
await new Promise(() => {});
"""


class CommandAcl(unittest.TestCase):
    def test_the_page_origin_decides_each_call(self):
        with harness.Layout(server="packaged") as lay:
            lay.write("notes/a.md", "# A\n")
            run = harness.run_app(lay, scenario=ORIGINS.replace("FOLDER_JSON", folder_js(lay, "notes")),
                                  settle=0.5, timeout=90)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)

            first = run.report("first")
            self.assertRegex(first["href"], r"^http://127\.0\.0\.1:\d+/app$", msg)
            port = first["href"].split(":")[2].split("/")[0]
            self.assertTrue(first["list"]["ok"], msg)
            self.assertEqual([e["path"] for e in first["list"]["value"]], ["a.md"], msg)
            self.assertEqual(first["create"], {"ok": True, "value": None}, msg)

            loc = run.report("localhost")
            self.assertEqual(loc["href"], "http://localhost:%s/app" % port, msg)
            self.assertEqual(loc["api"], "object", "the page API is there; the bridge refuses\n" + msg)
            for key, cmd in [("list", "fs_list_files"), ("create", "fs_create_file"),
                             ("createFolder", "fs_create_folder"), ("register", "fs_register_folder"),
                             ("opened", "take_opened_paths"), ("setTitle", "plugin:window|set_title")]:
                with self.subTest(cmd=cmd):
                    self.assertEqual(loc[key], refused(cmd), msg)
            self.assertEqual(loc["listen"], "Command plugin:event|listen not allowed by ACL", msg)
            self.assertEqual(loc["handler"], "object", msg)
            self.assertEqual(loc["spoofed"], "0invalid page call: not sent by this window's page API", msg)

            again = run.report("again")
            self.assertEqual(again["href"], "http://127.0.0.1:%s/app?again=1#frag" % port, msg)
            self.assertTrue(again["list"]["ok"], msg)
            self.assertEqual(sorted(e["path"] for e in again["list"]["value"]), ["a.md", "from-127.md"], msg)
            self.assertEqual(again["title"], {"ok": True, "value": "fernhollow"}, msg)

            self.assertEqual(sorted(os.listdir(lay.path("notes"))), ["a.md", "from-127.md"],
                             "a refused call reached its command\n" + msg)
            self.assertEqual([w["title"] for w in run.windows], ["fernhollow"], msg)
            self.assertEqual(run.leftovers, [], msg)

    def test_a_frame_of_another_origin_gets_nothing_through(self):
        with harness.Layout(server="packaged") as lay:
            os.makedirs(lay.path("notes"))
            run = harness.run_app(lay, scenario=FRAME.replace("FOLDER_JSON", folder_js(lay, "notes")),
                                  settle=0.5, timeout=90)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            self.assertFalse(run.has_report("error"), msg)

            frame = run.report("frame")
            self.assertRegex(frame["origin"], r"^http://localhost:\d+$", msg)
            self.assertEqual(frame["api"], "undefined", msg)
            self.assertEqual(frame["parentApi"], "blocked: SecurityError", msg)
            self.assertEqual(frame["handler"], "object", msg)
            self.assertEqual(frame["spoofed"], "0invalid page call: not sent by this window's page API", msg)
            self.assertEqual(frame["parentDispatch"], "blocked: SecurityError", msg)

            # The top page beside it keeps its grants.
            top = run.report("top")
            self.assertEqual(top["list"], {"ok": True, "value": []}, msg)
            self.assertEqual(top["create"], {"ok": True, "value": None}, msg)
            self.assertEqual(os.listdir(lay.path("notes")), ["from-top.md"], "a frame's call reached a command\n" + msg)

    def test_page_services_granted_and_refused(self):
        title = "fernhollow acl " + uuid.uuid4().hex[:8]

        def windows_titled(run):
            return harness.top_level_windows(run.pid, title)[0]

        with harness.Layout(server="packaged") as lay:
            run = harness.run_app(lay, scenario=SERVICES.replace("TITLE", title), settle=0.5, timeout=60,
                                  before_stop=windows_titled)
            msg = run.describe()
            self.assertFalse(run.timed_out, msg)
            r = run.report("services")
            self.assertEqual(r["setTitle"], {"ok": True, "value": None}, msg)
            self.assertEqual(r["title"], {"ok": True, "value": title}, msg)
            for key, cmd in [("setSize", "plugin:window|set_size"), ("appHide", "plugin:app|app_hide"),
                             ("close", "plugin:window|close"), ("coreKept", "plugin:core:window|set_title"),
                             ("upperCase", "FS_LIST_FILES"), ("unknown", "fs_list_file")]:
                with self.subTest(cmd=cmd):
                    self.assertEqual(r[key], refused(cmd), msg)
            self.assertEqual(r["titleAfter"], {"ok": True, "value": title}, msg)
            # The window itself carries the new title, at its size: set_size never ran.
            self.assertEqual(run.before_stop, [{"title": title, "width": 1100, "height": 760,
                                                "min_size": (720, 480)}], msg)
            self.assertEqual(run.windows, [], "no window keeps the old title\n" + msg)

    def test_the_start_up_error_page_gets_no_command_through(self):
        # The error page holds no script of its own; the test runs script in
        # it through WebKit's remote inspector, in the page's own world,
        # where a script of the page would run.
        port = free_port()
        got = {}

        def try_commands(run):
            ins = Inspector(port)
            try:
                # The error page replaces the blank one on its own time.
                end = time.monotonic() + 30
                while True:
                    got["where"] = ins.evaluate("[location.href.slice(0, 15), typeof window.fernhollow]")
                    if got["where"][0] != "about:blank" or time.monotonic() > end:
                        break
                    time.sleep(0.1)
                folder = folder_js(lay, "notes")
                for key, cmd, args in [
                        ("create", "fs_create_file", "{folder: %s, path: 'from-error-page.md'}" % folder),
                        ("list", "fs_list_files", "{folder: %s}" % folder),
                        ("register", "fs_register_folder", "{path: %s.path}" % folder),
                        ("setTitle", "plugin:window|set_title", "{value: 'set from the error page'}")]:
                    got[key] = ins.settled("window.fernhollow.invoke(%s, %s)" % (json.dumps(cmd), args))
            finally:
                ins.close()

        with harness.Layout(server="none") as lay:
            os.makedirs(lay.path("notes"))
            lay.put_server("#!/bin/sh\necho 'no port today'\nexit 3\n")
            message = "the server never reported a port"
            run = harness.run_app(lay, env={"WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % port},
                                  until=lambda r: "[fernhollow] " + message in r.stderr, settle=1.0, timeout=30,
                                  before_stop=try_commands)
            msg = run.describe() + "\nfrom the page: %r" % got
            self.assertFalse(run.timed_out, msg)
            self.assertIn("[fernhollow] " + message + "\n", run.stderr, msg)
            self.assertEqual(run.windows, [{"title": "fernhollow", "width": 680, "height": 420, "min_size": None}], msg)
            self.assertEqual(got["where"], ["data:text/html,", "object"], msg)
            for key, cmd in [("create", "fs_create_file"), ("list", "fs_list_files"),
                             ("register", "fs_register_folder"), ("setTitle", "plugin:window|set_title")]:
                with self.subTest(cmd=cmd):
                    self.assertEqual(got[key], refused(cmd), msg)
            self.assertEqual(os.listdir(lay.path("notes")), [], "the error page's call reached a command\n" + msg)
            self.assertEqual(run.leftovers, [], msg)

    def test_the_page_gets_no_second_window(self):
        # The platform makes no window on a page's request: a scripted
        # window.open and one from a real click both come to nothing, and the
        # app keeps its one window.
        state = {}

        def click_and_look(run):
            windows, ids = harness.top_level_windows(run.pid)
            state["before"] = windows
            # Other tests' windows may share the display (and, with no window
            # manager, its corner): raise ours before each try.
            for _ in range(10 if ids else 0):
                subprocess.run(["xdotool", "windowraise", ids[0], "mousemove", "--window", ids[0], "300", "300",
                                "click", "1"], capture_output=True, timeout=10)
                end = time.monotonic() + 1.0
                while not run.has_report("clicked") and time.monotonic() < end:
                    time.sleep(0.05)
                if run.has_report("clicked"):
                    break
            time.sleep(2.0)  # time for a window, or its page, to appear
            return harness.top_level_windows(run.pid, title=None)[0]

        if not shutil.which("xdotool"):
            self.skipTest("no xdotool (scripts/deps.sh installs it)")
        with harness.Layout(server="packaged") as lay:
            os.makedirs(lay.path("notes"))
            run = harness.run_app(lay, scenario=POPUP.replace("FOLDER_JSON", folder_js(lay, "notes")),
                                  until=lambda r: r.has_report("armed"), settle=0.5, timeout=60,
                                  before_stop=click_and_look)
            msg = run.describe() + "\nafter the click: %r" % (run.before_stop,)
            self.assertFalse(run.timed_out, msg)
            self.assertEqual(run.report("armed"), {"scripted": "null"}, msg)
            self.assertEqual(run.report("clicked"), {"opened": "null"}, msg)
            self.assertFalse(run.has_report("popup"), msg)
            self.assertEqual(run.before_stop, [{"title": "fernhollow", "width": 1100, "height": 760,
                                                "min_size": (720, 480)}], msg)
            self.assertEqual(os.listdir(lay.path("notes")), [], msg)


if __name__ == "__main__":
    harness.main()
