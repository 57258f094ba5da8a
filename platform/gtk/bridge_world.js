// The command bridge's end inside the page. Runs in an isolated script world
// of the top frame only: no page script and no frame can reach the message
// handler below, and every call it forwards carries the address of the
// document it came from.
//
// From the page API (page_api.js), on the top document:
//   "fernhollow-bridge:request"  detail "<id> <JSON>"  a call
// To the page API:
//   "fernhollow-bridge:reply"    detail "<id> 1<JSON>" or "<id> 0<error text>"
//   "fernhollow-bridge:event"    detail "<event name>\n<payload JSON>"
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.fernhollow;
  const doc = document;

  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const reply = (id, text) => send('fernhollow-bridge:reply', id + ' ' + text);
  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  doc.addEventListener('fernhollow-bridge:request', (ev) => {
    const d = ev.detail;
    if (typeof d !== 'string') return;
    const space = d.indexOf(' ');
    const id = d.slice(0, space);
    if (space < 1 || !/^[0-9]+$/.test(id)) return;
    if (!handler) {
      reply(id, '0the command bridge is not available');
      return;
    }
    let answer;
    try {
      answer = handler.postMessage(location.href + '\n' + d.slice(space + 1));
    } catch (e) {
      reply(id, '0' + errorText(e));
      return;
    }
    Promise.resolve(answer).then(
      (r) => reply(id, typeof r === 'string' ? r : '0the command bridge gave no reply'),
      (e) => reply(id, '0' + errorText(e)));
  });

  // Called by the application (in this world) to hand an event to the page.
  window.__fernhollowDeliver = (event, payload) => {
    send('fernhollow-bridge:event', event + '\n' + payload);
  };
})();
