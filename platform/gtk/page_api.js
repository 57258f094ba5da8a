// The page API, injected at document start into the top frame:
//
//   window.fernhollow.invoke(command, args)  -> Promise of the JSON reply;
//       rejects with the error text (a string). `args` is an object, or an
//       ArrayBuffer / typed array / DataView sent as raw bytes.
//   window.fernhollow.listen(event, handler) -> Promise of an unlisten
//       function; `handler` receives { event, payload }.
//   window.fernhollow.emit(event, payload)   -> Promise, resolved once sent.
//
// Calls travel to the bridge (bridge_world.js, an isolated world) as DOM
// events on the top document; see there for the format.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'fernhollow')) return;

  // Larger calls are refused here, before anything is copied across.
  const MAX_CALL_CHARS = 64 * 1024 * 1024;

  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const initEvent = Event_.prototype.initCustomEvent;
  const canReuse = typeof initEvent === 'function';
  const phaseOf = Object.getOwnPropertyDescriptor(Event.prototype, 'eventPhase').get;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toTag = Object.prototype.toString;
  const fromCharCode = String.fromCharCode;
  const btoa_ = window.btoa.bind(window);
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const slice = String.prototype.slice;
  const Uint8Array_ = Uint8Array;

  const pending = new Map();    // call id -> { resolve, reject }
  const listeners = new Map();  // key -> { event, handler }
  let nextId = 1;

  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  function asBytes(value) {
    if (value === null || typeof value !== 'object') return null;
    if (isView(value)) return new Uint8Array_(value.buffer, value.byteOffset, value.byteLength);
    const tag = toTag.call(value);
    if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') return new Uint8Array_(value);
    return null;
  }

  function base64(bytes) {
    const chunk = 0x8000;
    const parts = [];
    for (let i = 0; i < bytes.length; i += chunk) parts.push(fromCharCode.apply(null, bytes.subarray(i, i + chunk)));
    return btoa_(parts.join(''));
  }

  // The one request event, filled in afresh for each call (as the bridge
  // does with its replies) and emptied once dispatched; a fresh one only
  // while it is being dispatched.
  const request = new Event_('fernhollow-bridge:request');
  function sendRequest(detail) {
    if (!canReuse || phaseOf.call(request) !== 0) {
      dispatch.call(doc, new Event_('fernhollow-bridge:request', { detail }));
      return;
    }
    initEvent.call(request, 'fernhollow-bridge:request', false, false, detail);
    dispatch.call(doc, request);
    initEvent.call(request, 'fernhollow-bridge:request', false, false, null);
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof command !== 'string') {
        reject('invalid command name: expected a string, got ' + typeof command);
        return;
      }
      let body;
      try {
        const bytes = asBytes(args);
        body = bytes
          ? '{"cmd":' + stringify(command) + ',"bytes":"' + base64(bytes) + '"}'
          : stringify({ cmd: command, args: args === undefined || args === null ? {} : args });
      } catch (e) {
        reject('invalid args for command `' + command + '`: ' + errorText(e));
        return;
      }
      if (body === undefined) {
        reject('invalid args for command `' + command + '`: not serializable');
        return;
      }
      if (body.length > MAX_CALL_CHARS) {
        reject('invalid page call: too large: ' + body.length + ' characters, the limit is ' + MAX_CALL_CHARS);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      sendRequest(id + ' ' + body);
    });
  }

  // The array of objects a reply's table form stands for: see
  // platform/core/page_table.h for the form. The objects are built the way
  // JSON.parse builds them (own data properties, keys in order).
  function fromTable(t) {
    const keys = t.k;
    const strings = t.s;
    const cells = t.c;
    const rows = t.n;
    const width = keys.length;
    if (!isArray(keys) || !isArray(strings) || !isArray(cells) || width < 1 || width > 8 ||
        strings.length !== width || typeof rows !== 'number') {
      throw new Error('not a table');
    }
    const k0 = keys[0], k1 = keys[1], k2 = keys[2], k3 = keys[3];
    const k4 = keys[4], k5 = keys[5], k6 = keys[6], k7 = keys[7];
    const above = [];
    const v = [];
    for (let c = 0; c < width; c++) {
      above[c] = strings[c] === 2 ? 0 : '';
      v[c] = null;
    }
    const out = [];
    let i = 0;
    for (let r = 0; r < rows; r++) {
      let left = '';
      for (let c = 0; c < width; c++) {
        let x = cells[i++];
        if (strings[c] === 1) {
          if (x >= 0) x = slice.call(above[c], 0, x) + cells[i++];
          else if (x === -1) x = above[c];
          else x = slice.call(left, left.length + x + 2);
          if (typeof x !== 'string') throw new Error('not a table');
          above[c] = x;
          left = x;
        } else if (strings[c] === 2 && x !== null) {
          if (typeof x !== 'number') throw new Error('not a table');
          x += above[c];
          above[c] = x;
        }
        v[c] = x;
      }
      switch (width) {
        case 1: out[r] = { [k0]: v[0] }; break;
        case 2: out[r] = { [k0]: v[0], [k1]: v[1] }; break;
        case 3: out[r] = { [k0]: v[0], [k1]: v[1], [k2]: v[2] }; break;
        case 4: out[r] = { [k0]: v[0], [k1]: v[1], [k2]: v[2], [k3]: v[3] }; break;
        case 5: out[r] = { [k0]: v[0], [k1]: v[1], [k2]: v[2], [k3]: v[3], [k4]: v[4] }; break;
        case 6: out[r] = { [k0]: v[0], [k1]: v[1], [k2]: v[2], [k3]: v[3], [k4]: v[4], [k5]: v[5] }; break;
        case 7: out[r] = { [k0]: v[0], [k1]: v[1], [k2]: v[2], [k3]: v[3], [k4]: v[4], [k5]: v[5], [k6]: v[6] }; break;
        default:
          out[r] = { [k0]: v[0], [k1]: v[1], [k2]: v[2], [k3]: v[3], [k4]: v[4], [k5]: v[5], [k6]: v[6], [k7]: v[7] };
      }
    }
    if (i !== cells.length) throw new Error('not a table');
    return out;
  }

  // A reply comes as one event, "<id> <status><text>", or, for a long text,
  // as two in a row: "<id> <status>", then the text.
  addListener.call(doc, 'fernhollow-bridge:reply-whole', (ev) => {
    const d = ev.detail;
    if (typeof d !== 'string') return;
    const space = d.indexOf(' ');
    settle(Number(d.slice(0, space)), d.charAt(space + 1), d.slice(space + 2));
  });
  let head = null;
  addListener.call(doc, 'fernhollow-bridge:reply', (ev) => {
    head = typeof ev.detail === 'string' ? ev.detail : null;
  });
  addListener.call(doc, 'fernhollow-bridge:reply-body', (ev) => {
    const d = head;
    head = null;
    const text = ev.detail;
    if (d === null || typeof text !== 'string') return;
    const space = d.indexOf(' ');
    settle(Number(d.slice(0, space)), d.slice(space + 1), text);
  });

  function settle(id, status, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (status === '2') {
      call.resolve(text);
      return;
    }
    if (status !== '1' && status !== '4') {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
      if (status === '4') value = fromTable(value);
    } catch (e) {
      call.reject('invalid reply: ' + errorText(e));
      return;
    }
    call.resolve(value);
  }

  // Every event of one delivery, in order: each name and payload followed by U+001E.
  addListener.call(doc, 'fernhollow-bridge:events', (ev) => {
    const d = ev.detail;
    if (typeof d !== 'string') return;
    const parts = d.split('\x1e');
    for (let i = 0; i + 1 < parts.length; i += 2) {
      const event = parts[i];
      let payload;
      try {
        payload = parse(parts[i + 1]);
      } catch (e) {
        continue;
      }
      for (const l of Array.from(listeners.values())) {
        if (l.event !== event) continue;
        try {
          l.handler({ event, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    }
  });

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const key = {};
    listeners.set(key, { event, handler });
    return invoke('plugin:event|listen', { event, handler: 0 }).then(
      (eventId) => {
        let done = false;
        return () => {
          if (done) return Promise.resolve();
          done = true;
          listeners.delete(key);
          return invoke('plugin:event|unlisten', { event, eventId });
        };
      },
      (e) => {
        listeners.delete(key);
        throw e;
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload });
  }

  Object.defineProperty(window, 'fernhollow', {
    value: Object.freeze({ invoke, listen, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
