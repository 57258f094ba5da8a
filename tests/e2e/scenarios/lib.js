// Helpers for end-to-end scenarios. The harness puts this file before the
// scenario's own text and runs that text as the body of an async function:
//
//   report(name, value)  sends one report; the test sees {name, value}.
//                        Reports arrive in the order they were sent.
//   call(cmd, args)      window.fernhollow.invoke, settled as
//                        {ok: true, value} or {ok: false, error}; never throws.
//   listen(event)        starts collecting an event's payloads; returns
//                        {payloads, next(timeoutMs)} where next() resolves
//                        with the next payload (or rejects on timeout).
//   sleep(ms), waitFor(predicate, timeoutMs)
//   done(value)          reports "done" (once); the harness then ends the app.
//   app                  the page's own helpers (window.fernhollowApp).
//
// When the body returns, done() is called; when it throws, "error" is
// reported with the message, then done().
//
// Before the body runs, the page's own script must have loaded and a first
// report ("started", which the harness keeps out of run.reports) must have
// gone through; otherwise the page reloads itself, the body not having run.
// A busy machine now and then fails a load inside the web engine ("WebKit
// encountered an internal error ... internallyFailedLoadTimerFired"); the
// harness restarts the app once when this script never ran at all.
'use strict';

const __e2e = { chain: Promise.resolve(), done: false };

// Sends one report, trying again for about 15 s when a load fails; resolves
// with whether it went through.
function report(name, value) {
  const body = JSON.stringify({ name, value: value === undefined ? null : value });
  const send = async () => {
    for (let attempt = 0; attempt < 10; attempt++) {
      try {
        const res = await fetch('/e2e/report', { method: 'POST', headers: { 'content-type': 'application/json' }, body });
        if (res.ok) return true;
      } catch (e) {
        // retried below
      }
      await sleep(300 * (attempt + 1));
    }
    return false;
  };
  const sent = __e2e.chain.then(send);
  __e2e.chain = sent;
  return sent;
}

// True once the page is whole and the harness has heard from it; otherwise
// reloads the page (and never resolves), three times at most, then throws.
async function started() {
  const appScript = document.querySelector('script[src="/app.js"]');
  const whole = !appScript || !!window.fernhollowApp;
  if (whole && await report('started', location.href)) return true;
  const reloads = Number(sessionStorage.getItem('e2e-reloads') || 0);
  if (reloads >= 3) throw new Error(whole ? 'no report went through' : "the page's own script did not run");
  sessionStorage.setItem('e2e-reloads', String(reloads + 1));
  location.reload();
  return new Promise(() => {});
}

function call(cmd, args) {
  if (!window.fernhollow) return Promise.resolve({ ok: false, error: 'no page API' });
  return window.fernhollow.invoke(cmd, args === undefined ? {} : args).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: typeof error === 'string' ? error : String(error) }));
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function waitFor(predicate, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + predicate);
    await sleep(50);
  }
}

async function listen(event) {
  const payloads = [];
  const waiters = [];
  await window.fernhollow.listen(event, ({ payload }) => {
    payloads.push(payload);
    // Each waiter takes at most one payload; those left without stay.
    for (const waiter of waiters.splice(0)) if (!waiter()) waiters.push(waiter);
  });
  let taken = 0;
  return {
    payloads,
    next(timeoutMs = 10000) {
      return new Promise((resolve, reject) => {
        if (taken < payloads.length) { resolve(payloads[taken++]); return; }
        const waiter = () => {
          if (taken >= payloads.length) return false;
          clearTimeout(timer);
          resolve(payloads[taken++]);
          return true;
        };
        // A waiter that timed out leaves, so that it takes no later payload.
        const timer = setTimeout(() => {
          const at = waiters.indexOf(waiter);
          if (at >= 0) waiters.splice(at, 1);
          reject(new Error('no ' + event + ' event within ' + timeoutMs + ' ms'));
        }, timeoutMs);
        waiters.push(waiter);
      });
    },
  };
}

function done(value) {
  if (__e2e.done) return __e2e.chain;
  __e2e.done = true;
  return report('done', value);
}

const app = window.fernhollowApp;
