// The page side of bench/table.py: a small command loop. The driver
// prepends `const BENCH = <its server's address>, WHO = <this page's name>;`.
// The page asks BENCH for its next operation, runs it, times it with its own
// clock and posts the result back, until it is told to quit.
//
// In the app the page is the stand-in server's /app with this script added;
// in the peer (bare_webkit) it is a page served by BENCH itself, where
// `webkit.messageHandlers.peer` answers "echo:<text>" with <text>.
'use strict';

(() => {
  const api = window.fernhollow;
  const now = () => performance.now();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // A plain-text POST is a simple cross-origin request: no preflight. A busy
  // machine now and then fails a load inside the web engine: try again.
  async function post(what, value) {
    const body = JSON.stringify(value);
    for (let attempt = 0; attempt < 5; attempt++) {
      try {
        if ((await fetch(BENCH + '/' + what + '?who=' + WHO, { method: 'POST', body })).ok) return;
      } catch (e) {
        // tried again below
      }
      await sleep(100 * (attempt + 1));
    }
  }

  // Runs `once` `reps` times in a row and gives the time per call in ms
  // (the page's clock is coarse: small calls are timed in batches).
  async function timed(reps, once) {
    let last;
    const t0 = now();
    for (let i = 0; i < reps; i++) last = await once();
    return { ms: (now() - t0) / reps, last };
  }

  // Collects one folder's change events: every "add" of a burst of files
  // named f<sequence>.md, checked for duplicates and for order.
  const watch = { seen: null, count: 0, dupes: 0, outOfOrder: 0, others: 0, last: -1, expect: 0, waiter: null };

  function onChange({ payload }) {
    const p = typeof payload === 'string' ? JSON.parse(payload) : payload;
    const ev = p && p.event;
    const m = ev && ev.kind === 'add' && /(?:^|\/)f(\d+)\.md$/.exec(ev.path);
    if (!m) {
      watch.others++;
      return;
    }
    const seq = Number(m[1]);
    if (seq >= watch.expect || watch.seen[seq]) {
      watch.dupes++;
      return;
    }
    watch.seen[seq] = 1;
    if (seq < watch.last) watch.outOfOrder++;
    watch.last = seq;
    if (++watch.count === watch.expect && watch.waiter) watch.waiter();
  }

  const watchState = () => ({
    count: watch.count, dupes: watch.dupes, outOfOrder: watch.outOfOrder, others: watch.others,
  });

  // The menu row: a large menu bar, and the entry whose text changes.
  const menuBench = { target: null };

  const ops = {
    hello: async () => ({ ours: !!api, clock: (() => { const a = now(); let b = now(); while (b === a) b = now(); return b - a; })() }),
    invoke: async (c) => ({ value: await api.invoke(c.cmd, c.args) }),
    read: async (c) => {
      const r = await timed(c.reps, () => api.invoke('fs_read_file', { folder: c.folder, path: c.path }));
      return { ms: r.ms, length: r.last.length };
    },
    fetch: async (c) => {
      const r = await timed(c.reps, async () => (await fetch(c.url, { cache: 'no-store' })).text());
      return { ms: r.ms, length: r.last.length };
    },
    // One large read (through the page API, or fetch() of the same file),
    // with trivial calls sent one after another for as long as it lasts:
    // how long the read took, and how long each trivial call waited.
    bigread: async (c) => {
      const t0 = now();
      const read = c.side === 'read' ? api.invoke('fs_read_file', { folder: c.folder, path: c.path })
        : fetch(c.url, { cache: 'no-store' }).then((r) => r.text());
      let done = false;
      let length = -1;
      let ms = 0;
      const settled = read.then((text) => { length = text.length; }).finally(() => { ms = now() - t0; done = true; });
      const probes = [];
      // No trivial calls when no delay is given.
      const probing = (async () => {
        if (typeof c.delayMs !== 'number') return;
        await sleep(c.delayMs);
        while (!done) {
          const p0 = now();
          await api.invoke('plugin:app|version');
          probes.push(now() - p0);
        }
      })();
      await settled;
      await probing;
      return { ms, length, probes };
    },
    list: async (c) => {
      const r = await timed(c.reps, () => api.invoke('fs_list_files', { folder: c.folder }));
      // bytes: the size of the reply's JSON text, when asked for.
      return { ms: r.ms, entries: r.last.length, bytes: c.bytes ? JSON.stringify(r.last).length : undefined };
    },
    rtt: async (c) => {
      const once = api ? () => api.invoke('plugin:app|version')
        : () => webkit.messageHandlers.peer.postMessage('echo:"0.0.0"');
      const r = await timed(c.reps, once);
      return { ms: r.ms, last: String(r.last) };
    },
    // Trivial calls, `per` in a row every gapMs, while the call `cmd` runs:
    // the time per call of each batch begun before cmd's reply came, and
    // cmd's own time. (The page's clock has a 1 ms grain: a batch is timed.)
    busy: async (c) => {
      let done = false;
      const t0 = now();
      const heavy = api.invoke(c.cmd, c.args).then(
        (v) => ({ ms: now() - t0, rid: typeof v === 'number' ? v : null }),
        (e) => ({ ms: now() - t0, error: String(e) }));
      heavy.then(() => { done = true; });
      const lat = [];
      while (!done) {
        lat.push((await timed(c.per, () => api.invoke('plugin:app|version'))).ms);
        await sleep(c.gapMs);
      }
      const h = await heavy;
      return { lat, heavyMs: h.ms, heavyError: h.error || null, rid: h.rid };
    },
    quiet: async (c) => {
      const lat = [];
      for (let i = 0; i < c.n; i++) {
        lat.push((await timed(c.per, () => api.invoke('plugin:app|version'))).ms);
        await sleep(c.gapMs);
      }
      return { lat };
    },
    // A menu bar of `entries` entries in all (a submenu holding the others),
    // set on the window; answers how long setting it took.
    menu_bar: async (c) => {
      const items = [];
      for (let i = 0; i < c.entries - 1; i += 500) {
        const batch = [];
        for (let j = i; j < Math.min(c.entries - 1, i + 500); j++)
          batch.push(api.invoke('plugin:menu|new', { kind: 'item', text: 'Entry ' + j }));
        items.push(...await Promise.all(batch));
      }
      const sub = await api.invoke('plugin:menu|new', { kind: 'submenu', text: 'Many', items });
      const bar = await api.invoke('plugin:menu|new', { items: [sub] });
      const t0 = now();
      await api.invoke('plugin:menu|set_as_window_menu', { rid: bar });
      menuBench.target = items[items.length >> 1];
      return { ms: now() - t0 };
    },
    // Trivial calls, timed while (`busy`) the bar's entry changes its text
    // again and again, each change sent as soon as the one before answered.
    rtt_menu: async (c) => {
      let changing = c.busy, changes = 0;
      const loop = (async () => {
        while (changing) {
          await api.invoke('plugin:menu|set_text', { rid: menuBench.target, text: 'Changed ' + changes });
          changes++;
        }
      })();
      const r = await timed(c.reps, () => api.invoke('plugin:app|version'));
      changing = false;
      await loop;
      return { ms: r.ms, changes };
    },
    // Trivial calls one after another while a frame of another origin
    // (c.frame) posts its messages straight to the application's handler;
    // the latency of each call made between the frame's start and its end.
    flood: async (c) => {
      let state = c.frame ? 'loading' : 'flooding';
      const onMessage = (ev) => {
        if (ev.data === 'flood-start' || ev.data === 'flood-done') state = ev.data.slice(6);
      };
      window.addEventListener('message', onMessage);
      const frame = document.createElement('iframe');
      if (c.frame) {
        frame.src = c.frame;
        document.body.appendChild(frame);
      }
      const lat = [];
      const t0 = now();
      let start = t0;
      // At least 10 calls, should the frame be done at once.
      while (now() - t0 < c.timeoutMs && (lat.length < 10 || state !== 'done' && (c.frame || now() - t0 < c.ms))) {
        if (state === 'loading') {
          await sleep(5);
          start = now();
          continue;
        }
        const a = now();
        await api.invoke('plugin:app|version');
        lat.push(now() - a);
      }
      const ms = now() - start;
      frame.remove();
      window.removeEventListener('message', onMessage);
      return { lat, ms, done: state === 'done' || !c.frame };
    },
    // Listens on the folder's events and watches it; the burst comes next.
    watch: async (c) => {
      Object.assign(watch, { seen: new Uint8Array(c.expect), count: 0, dupes: 0, outOfOrder: 0, others: 0, last: -1,
        expect: c.expect, waiter: null });
      if (watch.unlisten) await watch.unlisten();
      watch.unlisten = await api.listen('fs-change:' + c.folderId, onChange);
      await api.invoke('fs_watch_folder', { folderId: c.folderId, path: c.path });
      return watchState();
    },
    // Answers as soon as the last expected event has reached the listener.
    watch_wait: async (c) => {
      if (watch.count < watch.expect) {
        await Promise.race([new Promise((r) => { watch.waiter = r; }), sleep(c.timeoutMs)]);
      }
      return watchState();
    },
    watch_end: async (c) => {
      await api.invoke('fs_unwatch_folder', { folderId: c.folderId });
      if (watch.unlisten) await watch.unlisten();
      watch.unlisten = null;
      return watchState();
    },
  };

  (async () => {
    for (;;) {
      let cmd;
      try {
        cmd = await (await fetch(BENCH + '/next?who=' + WHO, { cache: 'no-store' })).json();
      } catch (e) {
        await sleep(200);
        continue;
      }
      if (cmd.op === 'quit') return;
      if (cmd.op === 'idle') continue;
      let result;
      try {
        result = await ops[cmd.op](cmd);
      } catch (e) {
        result = { error: String((e && e.message) || e) };
      }
      await post('result', result);
    }
  })();
})();
