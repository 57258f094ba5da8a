#!/usr/bin/env python3
"""The platform layer in a real window with a real WebKit page.

Drives tests/e2e/probes/bridge_probe.cc (see there for its commands and
output lines). Pages are served from 127.0.0.1 by a small HTTP server in this
process; they post their findings back to it ("/report"), since a page that
the bridge refuses cannot report through the bridge.
"""
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from page_server import REPORT_JS, PageServer  # noqa: E402
import urllib.parse

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)

BUILD = os.environ.get("FH_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "release"))
PROBE = os.path.join(BUILD, "probes", "bridge_probe")
TIMEOUT = 30

COMMON_JS = r"""
REPORT_JS
const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e, type: typeof e}));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(cond) { for (let i = 0; i < 200 && !cond(); i++) await sleep(25); }
// A message posted straight to the application's handler, past the page
// API, as any script of the page or any frame could: resolves with the
// message's reply ("0" and an error text for a refusal).
function post(message) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fernhollow;
  return handler ? handler.postMessage(message).then(String, (e) => 'rejected: ' + e) : Promise.resolve('no handler');
}
const HEX32 = /[0-9a-f]{32}/;
""".replace("REPORT_JS", REPORT_JS)

MAIN_PAGE = r"""<!doctype html><meta charset="utf-8"><title>main</title><body><h1>bridge test</h1>
<iframe src="FRAME_URL" width="300" height="100"></iframe><pre id="out"></pre><script>
COMMON_JS
(async () => {
  const R = {};
  R.echo = await settle(fernhollow.invoke('fs_read_file', {a: 1, s: 'ü€😀', n: null, l: [1, 2.5]}));
  R.noArgs = await settle(fernhollow.invoke('fs_read_file'));
  R.fail = await settle(fernhollow.invoke('fs_write_file', {error: 'boom: it failed'}));
  R.acl = await settle(fernhollow.invoke('nope_command', {}));
  R.notFound = await settle(fernhollow.invoke('fs_move_file', {}));
  R.bytes = await settle(fernhollow.invoke('fs_read_binary_abs', new Uint8Array([0, 1, 2, 255, 128])));
  R.bytesBuffer = await settle(fernhollow.invoke('fs_read_binary_abs', new Uint8Array([7, 0, 9]).buffer));
  R.bytesView = await settle(fernhollow.invoke('fs_read_binary_abs', new Uint8Array([9, 8, 7, 6]).subarray(1, 3)));
  R.argsNumber = await settle(fernhollow.invoke('fs_read_file', 5));
  R.argsArray = await settle(fernhollow.invoke('fs_read_file', [1]));
  R.badName = await settle(fernhollow.invoke(42, {}));
  const cyclic = {}; cyclic.self = cyclic;
  R.cyclic = await settle(fernhollow.invoke('fs_read_file', cyclic));
  R.huge = await settle(fernhollow.invoke('fs_read_file', {s: 'x'.repeat(65 * 1024 * 1024)}));
  // Many calls in flight at once: each gets its own reply.
  const many = await Promise.all(Array.from({length: 50}, (_, n) => fernhollow.invoke('fs_read_file', {n})));
  R.concurrent = many.every((v, n) => v.n === n);
  // Past the page API: well-formed calls without this window's key, with a
  // made-up one, not a string, and too large.
  const call = (tag) => '\n' + location.href + '\n' + JSON.stringify({cmd: 'fs_read_file', args: {forged: tag}});
  R.forged = {noKey: await post(call('no-key').slice(1)), madeUp: await post('0'.repeat(32) + call('made-up')),
              notString: await post({cmd: 'fs_read_file', args: {forged: 'object'}}),
              huge: await post('x'.repeat(65 * 1024 * 1024))};
  // The key is nowhere a page script can reach: not in the API's functions'
  // text, and not in anything a call hands to what the page can replace.
  R.sources = [fernhollow.invoke, fernhollow.listen, fernhollow.emit].some((f) => HEX32.test(String(f)));
  const seen = [];
  const saved = {then: Promise.prototype.then, stringify: JSON.stringify, bind: Function.prototype.bind,
                 concat: String.prototype.concat, slice: String.prototype.slice, fetch: window.fetch,
                 postMessage: window.webkit.messageHandlers.fernhollow.postMessage};
  const spy = (name, f) => function (...a) { seen.push(name + ' ' + a.map((x) => typeof x === 'string' ? x : '').join(' ')); return f.apply(this, a); };
  Promise.prototype.then = spy('then', saved.then);
  JSON.stringify = spy('stringify', saved.stringify);
  Function.prototype.bind = spy('bind', saved.bind);
  String.prototype.concat = spy('concat', saved.concat);
  String.prototype.slice = spy('slice', saved.slice);
  window.fetch = spy('fetch', saved.fetch);
  window.webkit.messageHandlers.fernhollow.postMessage = spy('postMessage', saved.postMessage);
  const spied = fernhollow.invoke('fs_read_file', {spied: true});
  const spiedLarge = fernhollow.invoke('fs_read_file_abs', {text: 'y', repeat: 8 * 1024 * 1024});
  let spiedResult;
  try {
    spiedResult = [await spied, (await spiedLarge).length];
  } finally {
    Promise.prototype.then = saved.then;
    JSON.stringify = saved.stringify;
    Function.prototype.bind = saved.bind;
    String.prototype.concat = saved.concat;
    String.prototype.slice = saved.slice;
    window.fetch = saved.fetch;
    window.webkit.messageHandlers.fernhollow.postMessage = saved.postMessage;
  }
  R.spied = {result: spiedResult, leaked: seen.filter((x) => HEX32.test(x) && !x.includes('fernhollow-reply:')),
             postedPastApi: seen.some((x) => x.startsWith('postMessage'))};
  const got = [];
  const unlisten = await fernhollow.listen('probe-event', (e) => got.push(e));
  await fernhollow.invoke('fs_compute_hash', {event: 'probe-event', payload: {n: 1, s: 'ü'}});
  await waitFor(() => got.length >= 1);
  await fernhollow.emit('probe-event', [1, 'two']);
  await waitFor(() => got.length >= 2);
  // A second listener sees the next event; by then the first, removed, would have too.
  const witness = [];
  await fernhollow.listen('probe-event', (e) => witness.push(e));
  await unlisten();
  await fernhollow.invoke('fs_compute_hash', {event: 'probe-event', payload: 3});
  await waitFor(() => witness.length >= 1);
  R.events = got;
  R.witness = witness.map((e) => e.payload);
  R.badListen = await settle(fernhollow.listen('bad name', () => {}));
  document.getElementById('out').textContent = 'done';
  await report('main', R);
})().catch((e) => report('crash', String(e) + (e && e.stack ? '\n' + e.stack : '')));
</script>"""

FRAME_PAGE = r"""<!doctype html><meta charset="utf-8"><body>frame<script>
COMMON_JS
const F = {};
F.api = typeof window.fernhollow;
F.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fernhollow);
try { F.parentApi = typeof parent.fernhollow; } catch (e) { F.parentApi = 'blocked'; }
// The one event the page API takes from outside: a frame cannot reach it.
try {
  parent.document.dispatchEvent(new CustomEvent('fernhollow-bridge:events', {detail: 'probe-event\x1e"frame"\x1e'}));
  F.parentDispatch = 'sent';
} catch (e) { F.parentDispatch = 'blocked'; }
// The handler is in reach; a call naming the top document, with a guessed
// key or none, is refused.
const forged = (key) => post(key + document.referrer + '\n' +
    JSON.stringify({cmd: 'fs_stat_path', args: {from: 'frame-' + key.length}}));
Promise.all([forged(''), forged('0'.repeat(32) + '\n')]).then(([none, guessed]) => {
  F.forged = [none, guessed];
  report('frame', F);
});
</script>"""

REFUSED_PAGE = r"""<!doctype html><meta charset="utf-8"><body>refused origin
<iframe src="FRAME_URL"></iframe><script>
COMMON_JS
(async () => {
  const R = {};
  R.echo = await settle(fernhollow.invoke('fs_read_file', {a: 1}));
  R.listen = await settle(fernhollow.listen('probe-event', () => {}));
  await report('refused', R);
})();
</script>"""

LOCAL_PAGE = r"""<!doctype html><meta charset="utf-8"><body>local page<script>
(async () => {
  const R = {origin: location.origin};
  R.echo = await fernhollow.invoke('fs_read_file', {local: true}).catch((e) => 'rejected: ' + e);
  R.notFound = await fernhollow.invoke('fs_move_file', {}).catch((e) => e);
  await fernhollow.invoke('fs_stat_path', {report: R});
})();
</script>"""

DATA_PAGE = r"""<!doctype html><meta charset="utf-8"><body>data page<script>
COMMON_JS
(async () => {
  const R = {};
  R.echo = await settle(fernhollow.invoke('fs_read_file', {a: 1}));
  await report('data', R);
})();
</script>"""

CLOSE_PAGE = r"""<!doctype html><meta charset="utf-8"><body>closing<script>
COMMON_JS
report('ready', {}).then(() => setTimeout(() => window.close(), 200));
</script>"""

READY_PAGE = r"""<!doctype html><meta charset="utf-8"><body><h1>ready</h1><script>
COMMON_JS
report('ready', {api: typeof window.fernhollow});
</script>"""

# Replies of every kind through the whole path, small ones and large ones
# (which are fetched from the reply scheme: from 8 MiB on), and a burst of
# events.
TRANSPORT_PAGE = r"""<!doctype html><meta charset="utf-8"><body>transport<iframe src="FRAME_URL"></iframe><script>
COMMON_JS
const KIB = 1024, PARK = 8 * KIB * KIB;
const str = (args) => settle(fernhollow.invoke('fs_read_file_abs', args));
const echo = (s) => settle(fernhollow.invoke('fs_read_file', {s}));
const value = (v) => settle(fernhollow.invoke('fs_list_files', {value: v}));
// What a large reply came back as, without sending it back whole.
const same = (r, want) => r.ok && typeof r.v === 'string' && r.v === want ? 'same'
    : r.ok ? 'differs: ' + typeof r.v + ' ' + (r.v && r.v.length) + ' vs ' + want.length : r;
let frameAnswer = null;
window.addEventListener('message', (ev) => { frameAnswer = ev.data; });
function tableRows() {
  // Strings whose neighbours share a part ending inside a character (é/è,
  // 漢/漣, 😀/😁), escapes, line separators, names that are and are not the
  // path's last part; numbers close together and far apart.
  const parts = ['a', 'b', '/', 'é', 'è', '漢', '漣', '😀', '😁', '\\', '"', '\n', '\u0001', '\u2028', ' ', ''];
  let seed = 7;
  const rnd = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  const listing = [];
  let path = [];
  for (let i = 0; i < 1500; i++) {
    path = path.slice(0, rnd(path.length + 1));
    for (let k = rnd(4) + 1; k > 0; k--) path.push(parts[rnd(parts.length)]);
    const p = path.join('');
    listing.push({path: p, name: rnd(4) ? p.slice(p.lastIndexOf('/') + 1) : parts[rnd(parts.length)],
                  kind: rnd(5) ? 'file' : 'directory', size_bytes: rnd(3) ? rnd(100000) : null,
                  mtime_ms: rnd(9) ? 1700000000000 + i * 7 - rnd(50) : null});
  }
  const oddKeys = [];
  for (let i = 0; i < 1500; i++) {
    oddKeys.push({['__proto__']: i, '1': 'x' + (i % 3), '0': i % 2 ? null : [i, {a: 'é'}], '': i % 7 ? 5 : 'é',
                  big: i % 2 ? 9007199254740991 : -9007199254740990, f: i / 4, t: i % 5 === 0});
  }
  // A table large enough to be fetched from the reply scheme.
  const parked = [];
  for (let i = 0; i < 1100; i++) parked.push({s: i + ':' + 'é'.repeat(4000), n: i});
  return {listing, oddKeys, parked};
}
(async () => {
  const R = {};
  const texts = {ascii: 'plain', empty: '', nonAscii: 'ü€😀 café 漢字', separators: 'a\u2028b\u2029c',
                 nul: 'a\u0000b', loneSurrogate: 'x\ud800y', bom: '\ufeffbom', quotes: '"\\\n\t<\/script>'};
  R.strings = {}; R.echoed = {};
  for (const [k, t] of Object.entries(texts)) {
    R.strings[k] = await str({text: t});
    R.echoed[k] = await echo(t);
  }
  // Bytes that are not UTF-8, made by the application: each becomes U+FFFD.
  const BAD = '61ff62c0af63eda080f09f98';
  R.badBytes = await str({hex: BAD});
  const bigBad = await str({hex: BAD, repeat: Math.ceil(PARK / 12)});
  R.bigBadBytes = same(bigBad, R.badBytes.v.repeat(Math.ceil(PARK / 12)));
  R.values = {};
  for (const [k, v] of Object.entries({null: null, t: true, f: false, int: -7, big: 9007199254740991,
                                       float: 2.5, s: 'é', arr: [1, 'a', null], obj: {k: {n: [true]}}}))
    R.values[k] = await value(v);
  // Around the size from which replies are fetched.
  const unit = 'é€x';  // 6 bytes
  R.below = same(await str({text: 'y', repeat: PARK - 1}), 'y'.repeat(PARK - 1));
  R.at = same(await str({text: 'y', repeat: PARK}), 'y'.repeat(PARK));
  R.large = same(await str({text: unit, repeat: PARK / 4}), unit.repeat(PARK / 4));
  R.largeBom = same(await str({text: '\ufeff' + 'z'.repeat(PARK)}), '\ufeff' + 'z'.repeat(PARK));
  R.largeNul = same(await str({text: 'a\u0000\u2028', repeat: PARK / 4}), 'a\u0000\u2028'.repeat(PARK / 4));
  // Trivial calls sent one after another during a large reply are answered
  // while it is on its way, between its parts, not only once it is all in:
  // each answers how many requests of the reply scheme were answered before it.
  const served = () => fernhollow.invoke('fs_rename_path', {});
  const before = await served();
  let inFlight = true;
  const during = [];
  const big = str({text: 'y', repeat: 40 * KIB * KIB}).finally(() => { inFlight = false; });
  while (inFlight) {
    const n = await served();
    if (inFlight) during.push(n - before);
  }
  const pieces = (await served()) - before;
  R.during = {read: same(await big, 'y'.repeat(40 * KIB * KIB)), pieces,
              partway: during.some((n) => n > 0 && n < pieces)};
  // Large JSON that is not a table (arrays, not objects).
  const item = ['é\u2029', 1.5, null, true, [1, {}], ''];
  const list = await settle(fernhollow.invoke('fs_list_files', {value: item, repeat: 400000}));
  R.largeJson = list.ok && Array.isArray(list.v) && list.v.length === 400000 &&
      JSON.stringify(list.v[0]) === JSON.stringify(item) && JSON.stringify(list.v[399999]) === JSON.stringify(item);
  // Long arrays of like objects travel as a table and come back exactly as
  // sent: key order, own properties ("__proto__" included), every value.
  R.tables = {};
  for (const [k, rows] of Object.entries(tableRows())) {
    const r = await value(rows);
    R.tables[k] = r.ok && Array.isArray(r.v) && r.v.length === rows.length &&
        r.v.every((x, i) => Object.getPrototypeOf(x) === Object.prototype &&
                            Object.getOwnPropertyNames(x).join('|') === Object.getOwnPropertyNames(rows[i]).join('|')) &&
        JSON.stringify(r.v) === JSON.stringify(rows) || (r.ok ? 'differs' : r);
  }
  // A reply parked as a large one is: not given to a frame of another
  // origin, given to its own page once, then gone.
  const url = await fernhollow.invoke('fs_unwatch_folder', {origin: location.origin, text: 'parked é'});
  document.querySelector('iframe').contentWindow.postMessage(url, '*');
  await waitFor(() => frameAnswer !== null);
  R.frame = frameAnswer;
  const fetchText = (u) => settle(fetch(u).then((r) => r.text()));
  R.first = await fetchText(url);
  R.again = await fetchText(url);
  const other = await fernhollow.invoke('fs_unwatch_folder', {origin: 'http://localhost:1', text: 'x'});
  R.otherOrigin = await fetchText(other);
  // Its pieces out of order: refused, with the reason, to its page; and then gone.
  const fetchStatus = (u) => settle(fetch(u).then(async (r) => r.status + ' ' + await r.text()));
  const skipped = await fernhollow.invoke('fs_unwatch_folder', {origin: location.origin, text: 'x'});
  R.skipped = await fetchStatus(skipped.replace(/\/0$/, '/1'));
  R.afterSkip = await fetchStatus(skipped);
  R.forged = await settle(fetch('fernhollow-reply://reply/' + '0'.repeat(32) + '/0').then((r) => r.status));
  // A burst of events: every one arrives, in order, in far fewer script calls.
  const got = [];
  await fernhollow.listen('burst', (e) => got.push(e.payload.i));
  const calls0 = await fernhollow.invoke('fs_watch_folder', {});
  const N = 5000;
  await fernhollow.invoke('fs_register_folder', {event: 'burst', count: N});
  for (let i = 0; i < 400 && got.length < N; i++) await sleep(25);
  R.burst = {count: got.length, inOrder: got.every((v, i) => v === i),
             scriptCalls: (await fernhollow.invoke('fs_watch_folder', {})) - calls0};
  await report('transport', R);
})().catch((e) => report('crash', String(e && e.stack || e)));
</script>"""

# Replies of every form while the page's own scripts have changed the
# prototypes the page API might use: getters on Object.prototype for every
# fetch option, a setter (and getter) on Array.prototype's index 0, hooks on
# Function.prototype.call and apply that note every text they are handed.
# Each reply must equal JSON.parse of its plain JSON, large ones included.
POLLUTED_PAGE = r"""<!doctype html><meta charset="utf-8"><body>polluted<script>
COMMON_JS
const PARK = 8 * 1024 * 1024;
const rows = [], bigRows = [];
for (let i = 0; i < 1100; i++) {
  rows.push({path: 'dir/sub/' + i + '.md', name: i + '.md', kind: i % 3 ? 'file' : 'directory', size_bytes: i * 7,
             mtime_ms: 1700000000000 + i});
  bigRows.push({s: i + ':' + 'é'.repeat(4000), n: i});
}
const CASES = {
  plain: ['fs_list_files', {value: {a: [1, {b: 'x'}], '0': 'zero', mode: 'own'}}],
  array: ['fs_list_files', {value: ['a', 1, null]}],
  string: ['fs_read_file_abs', {text: 'héllo'}],
  table: ['fs_list_files', {value: rows}],
  largeString: ['fs_read_file_abs', {text: 'y', repeat: PARK}],
  largeJson: ['fs_list_files', {value: ['é', 1, null], repeat: 1000000}],
  largeTable: ['fs_list_files', {value: bigRows}],
};
// The value each call must give, and whether two values are the same:
// own property names in order, prototypes, every value.
const want = {};
for (const [k, [cmd, args]] of Object.entries(CASES)) {
  const v = args.repeat ? Array(args.repeat).fill(args.value) : args.value;
  want[k] = cmd === 'fs_read_file_abs' ? (args.text).repeat(args.repeat || 1) : JSON.parse(JSON.stringify(v));
}
function same(a, b) {
  if (typeof a !== 'object' || a === null || typeof b !== 'object' || b === null) return a === b;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  const ka = Object.getOwnPropertyNames(a), kb = Object.getOwnPropertyNames(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i]) return false;
    const da = Object.getOwnPropertyDescriptor(a, ka[i]), db = Object.getOwnPropertyDescriptor(b, kb[i]);
    if (!('value' in da) || !('value' in db) || !same(da.value, db.value)) return false;
  }
  return true;
}
const aborted = new AbortController();
aborted.abort();
const POISON = {mode: 'no-cors', signal: aborted.signal, method: 'POST', headers: {'x-polluted': '1'}, body: 'polluted',
                credentials: 'include', cache: 'force-cache', redirect: 'manual', referrer: 'about:polluted',
                referrerPolicy: 'unsafe-url', integrity: 'sha256-AAAA', keepalive: true, priority: 'low',
                window: {}, duplex: 'half'};
let log = '';
const saved = {call: Function.prototype.call, apply: Function.prototype.apply};
function pollute() {
  for (const k of Object.keys(POISON)) {
    Object.defineProperty(Object.prototype, k, {get() { log += 'get ' + k + '\n'; return POISON[k]; },
                                                configurable: true});
  }
  Object.defineProperty(Array.prototype, '0', {get() { return 'polluted'; }, set(v) { log += 'set 0\n'; },
                                               configurable: true});
  const note = (x) => { if (typeof x === 'string') log += 'text ' + x.slice(0, 80) + '\n'; };
  Function.prototype.call = function (self, ...args) {
    note(self);
    for (let i = 0; i < args.length; i++) note(args[i]);
    return Reflect.apply(this, self, args);
  };
  Function.prototype.apply = function (self, args) {
    note(self);
    return Reflect.apply(this, self, args === undefined || args === null ? [] : args);
  };
}
function restore() {
  for (const k of Object.keys(POISON)) delete Object.prototype[k];
  delete Array.prototype[0];
  Function.prototype.call = saved.call;
  Function.prototype.apply = saved.apply;
}
(async () => {
  const names = Object.keys(CASES);
  const got = {};
  pollute();
  try {
    for (let i = 0; i < names.length; i++) {
      const [cmd, args] = CASES[names[i]];
      got[names[i]] = await fernhollow.invoke(cmd, args).then((v) => ({ok: true, v}), (e) => ({ok: false, e}));
    }
  } finally {
    restore();
  }
  const R = {};
  for (const k of names) {
    R[k] = got[k].ok ? same(got[k].v, want[k]) || 'differs' : 'rejected: ' + got[k].e;
  }
  R.seenKeyOrToken = HEX32.test(log);
  R.getters = log.split('\n').filter((l) => l.startsWith('get ') || l.startsWith('set ')).sort()
      .filter((l, i, a) => l !== a[i - 1]);
  await report('polluted', R);
})().catch((e) => { restore(); report('crash', String(e && e.stack || e)); });
</script>"""

# Large replies in a probe whose parked replies expire at once: the call is
# rejected with the reason; a small reply is not parked and arrives.
EXPIRED_PAGE = r"""<!doctype html><meta charset="utf-8"><body>expired<script>
COMMON_JS
(async () => {
  const R = {};
  R.large = await settle(fernhollow.invoke('fs_read_file_abs', {text: 'y', repeat: 9 * 1024 * 1024}));
  if (R.large.ok) R.large.v = R.large.v.length;
  R.small = await settle(fernhollow.invoke('fs_read_file_abs', {text: 'small'}));
  await report('expired', R);
})().catch((e) => report('crash', String(e && e.stack || e)));
</script>"""

FETCH_FRAME_PAGE = r"""<!doctype html><meta charset="utf-8"><body>frame<script>
window.addEventListener('message', async (ev) => {
  let answer;
  try { const r = await fetch(ev.data); answer = 'status ' + r.status + ': ' + (await r.text()).length; }
  catch (e) { answer = 'failed'; }
  parent.postMessage(answer, '*');
});
</script>"""


class Server(PageServer):
    """Serves the test pages and collects what they report."""

    def __init__(self):
        super().__init__(TIMEOUT)

    def add(self, path, html, **subst):
        subst.setdefault("REPORT_URL", self.url("/report"))
        html = html.replace("COMMON_JS", COMMON_JS)
        for k, v in subst.items():
            html = html.replace(k, v)
        self.pages[path] = html
        return html


class Probe:
    """One run of the probe application; collects its output lines."""

    def __init__(self, address, *args):
        # A session of its own, so that a failed test can stop the probe and
        # everything it started (whose pipe ends would otherwise keep the
        # readers below waiting forever).
        self.proc = subprocess.Popen([PROBE, address, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, start_new_session=True)
        self.lines = []
        self.new = queue.Queue()
        self.stderr = ""
        threading.Thread(target=self._read, daemon=True).start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            self.new.put(line)

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def wait_line(self, prefix, timeout=TIMEOUT):
        deadline = time.time() + timeout
        for line in list(self.lines):
            if line.startswith(prefix):
                return line
        while time.time() < deadline:
            try:
                line = self.new.get(timeout=0.2)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line
        raise AssertionError(f"no line '{prefix}' within {timeout}s; got {self.lines}; stderr {self.stderr}")

    def wait_exit(self, timeout=TIMEOUT):
        code = self.proc.wait(timeout=timeout)
        self.err_reader.join(timeout)
        return code

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class PlatformBridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def run_probe(self, address, *args):
        probe = Probe(address, *args)
        self.addCleanup(probe.stop)
        return probe

    def test_calls_replies_events_and_a_foreign_frame(self):
        s = self.server
        s.add("/frame.html", FRAME_PAGE, REPORT_URL=s.url("/report", "localhost"))
        s.add("/main.html", MAIN_PAGE, FRAME_URL=s.url("/frame.html", "localhost"))
        probe = self.run_probe(s.url("/main.html"))
        frame = s.wait_report("frame")
        r = s.wait_report("main", timeout=120)

        self.assertEqual(r["echo"], {"ok": True, "v": {"a": 1, "s": "ü€😀", "n": None, "l": [1, 2.5]}})
        self.assertEqual(r["noArgs"], {"ok": True, "v": {}})
        # Errors reach the page as plain strings, never as Error objects.
        self.assertEqual(r["fail"], {"ok": False, "e": "boom: it failed", "type": "string"})
        self.assertEqual(r["acl"], {"ok": False, "e": "Command nope_command not allowed by ACL", "type": "string"})
        self.assertEqual(r["notFound"], {"ok": False, "e": "Command fs_move_file not found", "type": "string"})
        self.assertEqual(r["bytes"], {"ok": True, "v": {"length": 5, "head": [0, 1, 2, 255, 128]}})
        self.assertEqual(r["bytesBuffer"], {"ok": True, "v": {"length": 3, "head": [7, 0, 9]}})
        self.assertEqual(r["bytesView"], {"ok": True, "v": {"length": 2, "head": [8, 7]}})
        self.assertEqual(r["argsNumber"]["e"],
                         "invalid args for command `fs_read_file`: expected an object or raw bytes, got a number")
        self.assertEqual(r["argsArray"]["e"],
                         "invalid args for command `fs_read_file`: expected an object or raw bytes, got an array")
        self.assertEqual(r["badName"]["e"], "invalid command name: expected a string, got number")
        self.assertTrue(r["concurrent"])
        self.assertTrue(r["cyclic"]["e"].startswith("invalid args for command `fs_read_file`: "), r["cyclic"])
        self.assertTrue(r["huge"]["e"].startswith("invalid page call: too large: "), r["huge"])
        self.assertEqual(r["huge"]["type"], "string")
        forged = "0invalid page call: not sent by this window's page API"
        self.assertEqual(r["forged"], {"noKey": forged, "madeUp": forged, "huge": forged,
                                       "notString": "0invalid page call: expected a message string"})
        self.assertFalse(r["sources"])
        self.assertEqual(r["spied"], {"result": [{"spied": True}, 8 * 1024 * 1024], "leaked": [],
                                      "postedPastApi": False})
        # One event from C++ (another thread), one from the page, none after unlisten.
        self.assertEqual(r["events"], [{"event": "probe-event", "payload": {"n": 1, "s": "ü"}},
                                       {"event": "probe-event", "payload": [1, "two"]}])
        self.assertEqual(r["witness"], [3])
        self.assertEqual(r["badListen"]["e"],
                         "invalid args `event` for command `listen`: expected a valid event name")

        # The frame from another origin sees no API and cannot reach the top document; it sees the
        # handler, and its calls are refused.
        self.assertEqual(frame, {"api": "undefined", "handler": "object", "parentApi": "blocked",
                                 "parentDispatch": "blocked", "forged": [forged, forged]})
        self.assertFalse([l for l in probe.lines if "frame-" in l or "forged" in l], probe.lines)
        # Refused and unhandled calls never reached the handler; bad arguments neither.
        calls = [l for l in probe.lines if l.startswith("CALL ")]
        self.assertFalse([l for l in calls if "nope_command" in l or " 5" == l[-2:]], calls)

    def test_replies_of_every_kind_and_an_event_burst(self):
        s = self.server
        s.add("/fetch-frame.html", FETCH_FRAME_PAGE)
        s.add("/transport.html", TRANSPORT_PAGE, FRAME_URL=s.url("/fetch-frame.html", "localhost"))
        self.run_probe(s.url("/transport.html"))
        r = s.wait_report("transport", timeout=180)
        want = {"ascii": "plain", "empty": "", "nonAscii": "ü€😀 café 漢字", "separators": "a\u2028b\u2029c",
                "nul": "a\u0000b", "bom": "\ufeffbom", "quotes": "\"\\\n\t</script>"}
        for k, text in want.items():
            self.assertEqual(r["strings"][k], {"ok": True, "v": text}, k)
            self.assertEqual(r["echoed"][k], {"ok": True, "v": {"s": text}}, k)
        # The JSON reader refuses a lone surrogate: the same refusal either way.
        self.assertEqual(r["strings"]["loneSurrogate"], r["echoed"]["loneSurrogate"])
        self.assertFalse(r["echoed"]["loneSurrogate"]["ok"])
        self.assertTrue(r["echoed"]["loneSurrogate"]["e"].startswith("invalid page call: the message is not valid JSON"))
        self.assertEqual(r["badBytes"], {"ok": True, "v": "a\ufffdb\ufffd\ufffdc" + "\ufffd" * 6})
        self.assertEqual(r["bigBadBytes"], "same")
        values = {"null": None, "t": True, "f": False, "int": -7, "big": 9007199254740991, "float": 2.5,
                  "s": "é", "arr": [1, "a", None], "obj": {"k": {"n": [True]}}}
        for k, v in values.items():
            self.assertEqual(r["values"][k], {"ok": True, "v": v}, k)
        for k in ("below", "at", "large", "largeBom", "largeNul"):
            self.assertEqual(r[k], "same", k)
        self.assertTrue(r["largeJson"])
        self.assertEqual(r["during"]["read"], "same")
        self.assertGreater(r["during"]["pieces"], 0, r["during"])
        self.assertTrue(r["during"]["partway"], r["during"])
        self.assertEqual(r["tables"], {"listing": True, "oddKeys": True, "parked": True})
        # A parked reply: not to a frame of another origin, once to its page, then gone; nothing
        # for a reply parked for another origin, nor for a made-up token.
        self.assertEqual(r["frame"], "failed")
        self.assertEqual(r["first"], {"ok": True, "v": "parked é"})
        self.assertFalse(r["again"]["ok"], r["again"])
        self.assertFalse(r["otherOrigin"]["ok"], r["otherOrigin"])
        self.assertFalse(r["forged"]["ok"], r["forged"])
        for k in ("skipped", "afterSkip"):
            self.assertEqual(r[k], {"ok": True, "v": "410 the reply's pieces were asked for out of order"}, k)
        self.assertEqual(r["burst"]["count"], 5000)
        self.assertTrue(r["burst"]["inOrder"])
        self.assertLess(r["burst"]["scriptCalls"], 500, r["burst"])

    def test_replies_are_immune_to_the_pages_prototypes(self):
        s = self.server
        s.add("/polluted.html", POLLUTED_PAGE)
        self.run_probe(s.url("/polluted.html"))
        r = s.wait_report("polluted", timeout=180)
        forms = ("plain", "array", "string", "table", "largeString", "largeJson", "largeTable")
        self.assertEqual({k: r[k] for k in forms}, {k: True for k in forms})
        # The page API read none of the page's getters and set nothing through its setters,
        # and no hook of the page's saw a key or a large reply's token.
        self.assertEqual(r["getters"], [])
        self.assertFalse(r["seenKeyOrToken"])

    def test_an_expired_reply_rejects_its_call_with_the_reason(self):
        s = self.server
        s.add("/expired.html", EXPIRED_PAGE)
        self.run_probe(s.url("/expired.html"), "--parked-ttl-ms", "0")
        r = s.wait_report("expired", timeout=60)
        self.assertEqual(r["large"], {"ok": False, "e": "the reply expired before the page fetched it",
                                      "type": "string"})
        self.assertEqual(r["small"], {"ok": True, "v": "small"})

    def test_the_origin_is_the_top_documents(self):
        s = self.server
        s.add("/frame127.html", READY_PAGE.replace("'ready'", "'frame127'"))
        s.add("/refused.html", REFUSED_PAGE, REPORT_URL=s.url("/report", "localhost"),
              FRAME_URL=s.url("/frame127.html"))
        self.run_probe(s.url("/refused.html", "localhost"))
        r = s.wait_report("refused")
        self.assertEqual(r["echo"], {"ok": False, "e": "Command fs_read_file not allowed by ACL", "type": "string"})
        self.assertEqual(r["listen"]["e"], "Command plugin:event|listen not allowed by ACL")
        # A granted origin inside it gets no API of its own.
        self.assertEqual(s.wait_report("frame127"), {"api": "undefined"})

    def test_window_label_other_than_main_is_refused(self):
        s = self.server
        s.add("/data-like.html", DATA_PAGE.replace("'data'", "'labelled'"))
        self.run_probe(s.url("/data-like.html"), "--label", "other")
        r = s.wait_report("labelled")
        self.assertEqual(r["echo"]["e"], "Command fs_read_file not allowed by ACL")

    def test_data_page_is_refused(self):
        s = self.server
        html = s.add("/unused-data.html", DATA_PAGE)
        self.run_probe("data:text/html," + urllib.parse.quote(html, safe=""))
        r = s.wait_report("data")
        self.assertEqual(r["echo"]["e"], "Command fs_read_file not allowed by ACL")

    def test_own_pages_are_local(self):
        with tempfile.NamedTemporaryFile("w", suffix=".html", delete=False) as f:
            f.write(LOCAL_PAGE)
        self.addCleanup(os.unlink, f.name)
        probe = self.run_probe("probe.html", "--asset", "/probe.html=" + f.name)
        line = probe.wait_line("CALL fs_stat_path ")
        r = json.loads(line[len("CALL fs_stat_path "):])["report"]
        self.assertEqual(r["origin"], "fernhollow://localhost")
        self.assertEqual(r["echo"], {"local": True})
        self.assertEqual(r["notFound"], "Command fs_move_file not found")

    def test_closing_the_window_stops_the_child_and_exits(self):
        s = self.server
        s.add("/close.html", CLOSE_PAGE)
        probe = self.run_probe(s.url("/close.html"), "--child")
        pid = int(probe.wait_line("CHILD ").split()[1])
        self.assertTrue(pid_alive(pid))
        s.wait_report("ready")
        self.assertEqual(probe.wait_line("WINDOW main Destroyed"), "WINDOW main Destroyed child_gone=1")
        self.assertEqual(probe.wait_line("RUN ExitRequested"), "RUN ExitRequested child_gone=1")
        probe.wait_line("RUN Exit")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertFalse(pid_alive(pid))

    def test_sigterm_requests_the_exit_and_stops_the_child(self):
        s = self.server
        s.add("/ready.html", READY_PAGE)
        probe = self.run_probe(s.url("/ready.html"), "--child")
        pid = int(probe.wait_line("CHILD ").split()[1])
        self.assertEqual(s.wait_report("ready"), {"api": "object"})
        probe.proc.send_signal(signal.SIGTERM)
        self.assertEqual(probe.wait_line("RUN ExitRequested"), "RUN ExitRequested child_gone=1")
        probe.wait_line("WINDOW main Destroyed")
        probe.wait_line("RUN Exit")
        self.assertEqual(probe.wait_exit(), 0)
        self.assertFalse(pid_alive(pid))
        idx = {l.split()[0] + l.split()[1]: i for i, l in enumerate(probe.lines) if l.startswith(("RUN", "WINDOW"))}
        self.assertLess(idx["RUNExitRequested"], idx["WINDOWmain"])
        self.assertLess(idx["WINDOWmain"], idx["RUNExit"])

    def test_failed_setup_ends_the_app(self):
        probe = self.run_probe("about:blank", "--fail-setup")
        self.assertNotEqual(probe.wait_exit(), 0)
        self.assertIn("Failed to setup app: probe setup failure\n", probe.stderr)

    def test_unparsable_window_address_is_an_error(self):
        s = self.server
        s.add("/ready2.html", READY_PAGE.replace("'ready'", "'ready2'"))
        probe = self.run_probe(s.url("/ready2.html"), "--bad-window", "not a url")
        self.assertEqual(probe.wait_line("ERROR "), "ERROR invalid window address `not a url`: not a URL")
        s.wait_report("ready2")
        probe.proc.send_signal(signal.SIGINT)
        self.assertEqual(probe.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
