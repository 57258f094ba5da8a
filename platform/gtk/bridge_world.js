// The command bridge's end inside the page. Runs in an isolated script world
// of the top frame only: no page script and no frame can reach the message
// handler below, and every call it forwards carries the address of the
// document it came from.
//
// From the page API (page_api.js), on the top document:
//   "fernhollow-bridge:request"     detail "<id> <JSON>"  a call
// To the page API, each reply, its status being "0" (an error text), "1"
// (JSON text), "2" (a string) or "4" (the table form of an array of objects,
// platform/core/page_table.h): a text shorter than WHOLE_REPLY_CHARS as one
// event,
//   "fernhollow-bridge:reply-whole" detail "<id> <status><text>"
// a longer one as two events in a row, so that it is never copied to join it
// to the call id:
//   "fernhollow-bridge:reply"       detail "<id> <status>"
//   "fernhollow-bridge:reply-body"  detail the text itself
// and for events:
//   "fernhollow-bridge:events"      detail "<name>\x1e<payload JSON>\x1e<name>\x1e..."
//
// From the application: the script message's reply, "0"/"1"/"2"/"4" and the
// text, or "3", the status of a large reply ("1"/"2"/"4") and the token to
// fetch its text with, once, from the reply scheme.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.fernhollow;
  const doc = document;
  const fetch_ = window.fetch.bind(window);
  // Strict, and a leading byte-order mark stays part of the text.
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const lenient = new TextDecoder('utf-8', { ignoreBOM: true });

  // Measured in a page: below about this length one event costs less than
  // two; above it, joining the text to the call id (a copy of the text) costs
  // more than the second event.
  const WHOLE_REPLY_CHARS = 256;

  // One event object per type, filled in afresh for each message: the page
  // world keeps its one wrapper of it instead of making and collecting one
  // per message. It lets go of the text once dispatched; a fresh object only
  // while a dispatch of it is under way.
  const reusable = new Map();
  const canReuse = typeof CustomEvent.prototype.initCustomEvent === 'function';
  const send = (type, detail) => {
    let ev = reusable.get(type);
    if (!ev) reusable.set(type, (ev = new CustomEvent(type)));
    if (!canReuse || ev.eventPhase !== Event.NONE) {
      doc.dispatchEvent(new CustomEvent(type, { detail }));
      return;
    }
    ev.initCustomEvent(type, false, false, detail);
    doc.dispatchEvent(ev);
    ev.initCustomEvent(type, false, false, null);
  };
  const reply = (id, status, text) => {
    if (text.length < WHOLE_REPLY_CHARS) {
      send('fernhollow-bridge:reply-whole', id + ' ' + status + text);
      return;
    }
    send('fernhollow-bridge:reply', id + ' ' + status);
    send('fernhollow-bridge:reply-body', text);
  };
  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  // Bytes that are not UTF-8 become U+FFFD one byte each, as the
  // application does with the replies it sends itself.
  function decodeEachBadByte(bytes) {
    const parts = [];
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
      parts.push(lenient.decode(bytes.subarray(start, i)), '\ufffd');
      start = ++i;
    }
    parts.push(lenient.decode(bytes.subarray(start)));
    return parts.join('');
  }

  async function fetchParked(token) {
    const response = await fetch_('fernhollow-reply://reply/' + token, { cache: 'no-store', credentials: 'omit' });
    if (!response.ok) throw new Error('status ' + response.status);
    const bytes = new Uint8Array(await response.arrayBuffer());
    try {
      return strict.decode(bytes);
    } catch (e) {
      return decodeEachBadByte(bytes);
    }
  }

  function answer(id, r) {
    if (typeof r !== 'string' || r.length === 0) {
      reply(id, '0', 'the command bridge gave no reply');
      return;
    }
    const status = r.charAt(0);
    if (status !== '3') {
      reply(id, status, r.slice(1));
      return;
    }
    fetchParked(r.slice(2)).then(
      (text) => reply(id, r.charAt(1), text),
      (e) => reply(id, '0', 'the reply could not be fetched: ' + errorText(e)));
  }

  doc.addEventListener('fernhollow-bridge:request', (ev) => {
    const d = ev.detail;
    if (typeof d !== 'string') return;
    const space = d.indexOf(' ');
    const id = d.slice(0, space);
    if (space < 1 || !/^[0-9]+$/.test(id)) return;
    if (!handler) {
      reply(id, '0', 'the command bridge is not available');
      return;
    }
    let sent;
    try {
      sent = handler.postMessage(location.href + '\n' + d.slice(space + 1));
    } catch (e) {
      reply(id, '0', errorText(e));
      return;
    }
    Promise.resolve(sent).then((r) => answer(id, r), (e) => reply(id, '0', errorText(e)));
  });

  // Called by the application (in this world) with every event queued for
  // this page, each name and payload followed by U+001E.
  window.__fernhollowDeliver = (batch) => {
    send('fernhollow-bridge:events', batch);
  };
})();
