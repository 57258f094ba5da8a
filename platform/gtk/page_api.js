// The page API, injected at document start into the top frame:
//
//   window.fernhollow.invoke(command, args)  -> Promise of the JSON reply;
//       rejects with the error text (a string). `args` is an object, or an
//       ArrayBuffer / typed array / DataView sent as raw bytes.
//   window.fernhollow.listen(event, handler) -> Promise of an unlisten
//       function; `handler` receives { event, payload }.
//   window.fernhollow.emit(event, payload)   -> Promise, resolved once sent.
//
// Calls go to the application's script-message handler as
// "<key>\n<document address>\n<JSON>". Every frame can see that handler;
// the key, this web view's own secret, is what makes a call count. It is
// written into this script for its web view alone, lives only in this
// closure, and only ever goes into the handler's postMessage, taken before
// any page script runs: no script of the page and no frame can read it.
//
// The message's reply is "0" and an error text, "1" and JSON text, "2" and
// a string, "4" and the table form of an array of objects
// (platform/core/page_table.h), or, for a large reply, "3", its status, the
// token (32 characters) and the number of pieces to fetch its text in, each
// once and in order, from the reply scheme.
//
// Events come from the bridge's isolated world (bridge_world.js) as one
// DOM event per delivery on the top document.
//
// The page's own scripts run after this one and may change any prototype
// (getters on Object.prototype, setters on Array.prototype's indices, hooks
// on Function.prototype.call): every built-in used later is taken now and
// called as taken, values are built the way JSON.parse builds them (own data
// properties only), and objects handed to built-ins have no prototype.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'fernhollow')) return;

  // Larger calls are refused here, before anything is copied across.
  const MAX_CALL_CHARS = 64 * 1024 * 1024;

  // This web view's key, put in when the script is made for it.
  const KEY = '@@FERNHOLLOW_VIEW_KEY@@';

  // f(thisArg, ...args) for a method taken now: called without the page's
  // Function.prototype.call or apply.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const apply = Reflect.apply;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.fernhollow;
  const post = handler ? uncurry(Function.prototype.bind)(handler.postMessage, handler) : null;
  const loc = window.location;
  const then = uncurry(Promise.prototype.then);
  // A rejected promise of a text.
  const refuse = Promise.reject.bind(Promise);
  const resolved = Promise.resolve.bind(Promise);
  const fetch_ = window.fetch.bind(window);
  // Every option of a large reply's fetch, none from a prototype.
  const freeze = Object.freeze;
  const PARKED_FETCH = freeze({
    __proto__: null,
    method: 'GET',
    headers: freeze({ __proto__: null }),
    body: null,
    mode: 'cors',
    credentials: 'omit',
    cache: 'no-store',
    redirect: 'error',
    referrer: '',
    referrerPolicy: 'no-referrer',
    integrity: '',
    keepalive: false,
    signal: null,
    priority: 'auto',
    window: null,
  });
  const statusOf = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'status').get);
  const bodyOf = uncurry(Response.prototype.arrayBuffer);
  // Strict, and a leading byte-order mark stays part of the text.
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const lenient = new TextDecoder('utf-8', { ignoreBOM: true });
  const doc = document;
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toTag = uncurry(Object.prototype.toString);
  const fromCharCode = String.fromCharCode;
  const btoa_ = window.btoa.bind(window);
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  // An array of `n` own elements, each undefined: its elements are then set
  // as own data properties, never through a setter of the page's.
  const arrayFrom = Array.from;
  const arrayOf = (n) => arrayFrom({ __proto__: null, length: n });
  const slice = uncurry(String.prototype.slice);
  // The same for the table's hot loop, a little faster: both arguments go
  // in one array of its own, reused (the slice calls no script).
  const sliceMethod = String.prototype.slice;
  const sliceArgs = [0, 0];
  const slice2 = (text, from, to) => {
    sliceArgs[0] = from;
    sliceArgs[1] = to;
    return apply(sliceMethod, text, sliceArgs);
  };
  const indexOf = uncurry(String.prototype.indexOf);
  const subarray = uncurry(Object.getPrototypeOf(Uint8Array.prototype).subarray);
  const decode = uncurry(TextDecoder.prototype.decode);
  const String_ = String;
  const Uint8Array_ = Uint8Array;
  const Map_ = Map;
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapForEach = uncurry(Map.prototype.forEach);

  // key -> { event, handler, serial }: a delivery goes to the listeners
  // added before it began.
  const listeners = new Map_();
  let serials = 0;

  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String_(e));

  function asBytes(value) {
    if (value === null || typeof value !== 'object') return null;
    if (isView(value)) return new Uint8Array_(value.buffer, value.byteOffset, value.byteLength);
    const tag = toTag(value);
    if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') return new Uint8Array_(value);
    return null;
  }

  function base64(bytes) {
    const chunk = 0x8000;
    let text = '';
    for (let i = 0; i < bytes.length; i += chunk) text += apply(fromCharCode, null, subarray(bytes, i, i + chunk));
    return btoa_(text);
  }

  // A call's promise is the one its message's reply settles: no promise of
  // its own in between. Refusals made here are rejected promises too.
  function invoke(command, args) {
    if (typeof command !== 'string') return refuse('invalid command name: expected a string, got ' + typeof command);
    let body;
    try {
      const bytes = asBytes(args);
      body = bytes
        ? '{"cmd":' + stringify(command) + ',"bytes":"' + base64(bytes) + '"}'
        : stringify({ cmd: command, args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return refuse('invalid args for command `' + command + '`: ' + errorText(e));
    }
    if (body === undefined) return refuse('invalid args for command `' + command + '`: not serializable');
    if (body.length > MAX_CALL_CHARS) {
      return refuse('invalid page call: too large: ' + body.length + ' characters, the limit is ' + MAX_CALL_CHARS);
    }
    if (!post) return refuse('the command bridge is not available');
    let sent;
    try {
      sent = post(KEY + '\n' + loc.href + '\n' + body);
    } catch (e) {
      return refuse(errorText(e));
    }
    return then(sent, answer, failed);
  }

  // Bytes that are not UTF-8 become U+FFFD one byte each, as the
  // application does with the replies it sends itself.
  function decodeEachBadByte(bytes) {
    let text = '';
    let start = 0;
    let i = 0;
    while (i < bytes.length) {
      const b = bytes[i];
      const len = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
      let ok = len > 0 && i + len <= bytes.length;
      if (ok && len > 1) {
        const lo = b === 0xe0 ? 0xa0 : b === 0xf0 ? 0x90 : 0x80;
        const hi = b === 0xed ? 0x9f : b === 0xf4 ? 0x8f : 0xbf;
        ok = bytes[i + 1] >= lo && bytes[i + 1] <= hi;
        for (let k = 2; ok && k < len; k++) ok = (bytes[i + k] & 0xc0) === 0x80;
      }
      if (ok) {
        i += len;
        continue;
      }
      text += decode(lenient, subarray(bytes, start, i)) + '\ufffd';
      start = ++i;
    }
    return text + decode(lenient, subarray(bytes, start));
  }

  // A large reply's text, fetched piece after piece: the page's other
  // replies never wait behind more than one piece. Each piece ends on a
  // character boundary and decodes on its own; a refusal of ours (an
  // expired or dropped reply) comes as its text, and is thrown as it is.
  async function fetchParked(token, pieces) {
    let text = '';
    for (let i = 0; i < pieces; i++) {
      const response = await fetch_('fernhollow-reply://reply/' + token + '/' + i, PARKED_FETCH);
      const bytes = new Uint8Array_(await bodyOf(response));
      const code = statusOf(response);
      if (code === 410) throw decode(lenient, bytes);
      if (code < 200 || code > 299) throw new Error('status ' + code);
      try {
        text += decode(strict, bytes);
      } catch (e) {
        text += decodeEachBadByte(bytes);
      }
    }
    return text;
  }

  // The value of a message's reply, or (thrown) the text the call is rejected with.
  function answer(r) {
    if (typeof r !== 'string' || r.length === 0) throw 'the command bridge gave no reply';
    const status = r[0];
    if (status !== '3') return valueOf(status, slice(r, 1));
    const pieces = +slice(r, 34);
    return then(fetchParked(slice(r, 2, 34), pieces), (text) => valueOf(r[1], text), (e) => {
      throw typeof e === 'string' ? e : 'the reply could not be fetched: ' + errorText(e);
    });
  }
  function failed(e) {
    throw errorText(e);
  }

  // The array of objects a reply's table form stands for: see
  // platform/core/page_table.h for the form. The array and the objects are
  // built the way JSON.parse builds them (own data properties, keys in
  // order): the arrays here have every element they will hold from the start.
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
    const above = [null, null, null, null, null, null, null, null];
    const v = [null, null, null, null, null, null, null, null];
    for (let c = 0; c < width; c++) above[c] = strings[c] === 2 ? 0 : '';
    const out = arrayOf(rows);
    let i = 0;
    for (let r = 0; r < rows; r++) {
      let left = '';
      for (let c = 0; c < width; c++) {
        let x = cells[i++];
        if (strings[c] === 1) {
          if (x >= 0) x = slice2(above[c], 0, x) + cells[i++];
          else if (x === -1) x = above[c];
          else x = slice2(left, left.length + x + 2, left.length);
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

  // A reply's value from its status and text; throws the text of an error reply.
  function valueOf(status, text) {
    if (status === '2') return text;
    if (status !== '1' && status !== '4') throw text;
    let value;
    try {
      value = parse(text);
      if (status === '4') value = fromTable(value);
    } catch (e) {
      throw 'invalid reply: ' + errorText(e);
    }
    return value;
  }

  // Every event of one delivery, in order: each name and payload followed by U+001E.
  addListener(doc, 'fernhollow-bridge:events', (ev) => {
    const d = detailOf(ev);
    if (typeof d !== 'string') return;
    for (let at = 0; ;) {
      const nameEnd = indexOf(d, '\x1e', at);
      const end = nameEnd < 0 ? -1 : indexOf(d, '\x1e', nameEnd + 1);
      if (end < 0) break;
      const event = slice(d, at, nameEnd);
      let payload;
      try {
        payload = parse(slice(d, nameEnd + 1, end));
      } catch (e) {
        continue;
      } finally {
        at = end + 1;
      }
      const before = serials;
      mapForEach(listeners, (l) => {
        if (l.event !== event || l.serial >= before) return;
        try {
          l.handler({ event, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      });
    }
  });

  function listen(event, handler) {
    if (typeof handler !== 'function') return refuse('listen needs a handler function');
    const key = {};
    mapSet(listeners, key, { event, handler, serial: serials++ });
    return then(invoke('plugin:event|listen', { event, handler: 0 }),
      (eventId) => {
        let done = false;
        return () => {
          if (done) return resolved();
          done = true;
          mapDelete(listeners, key);
          return invoke('plugin:event|unlisten', { event, eventId });
        };
      },
      (e) => {
        mapDelete(listeners, key);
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
