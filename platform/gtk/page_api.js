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
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toTag = Object.prototype.toString;
  const fromCharCode = String.fromCharCode;
  const btoa_ = window.btoa.bind(window);
  const isView = ArrayBuffer.isView;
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
      dispatch.call(doc, new Event_('fernhollow-bridge:request', { detail: id + ' ' + body }));
    });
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
    if (status !== '1') {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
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
