// The bridge's end for events inside the page. Runs in an isolated script
// world of the top frame only, where the application calls it; it hands each
// delivery to the page API (page_api.js) as one DOM event on the top
// document, which a frame of another origin cannot reach:
//   "fernhollow-bridge:events"  detail "<name>\x1e<payload JSON>\x1e<name>\x1e..."
(() => {
  'use strict';
  const doc = document;

  // One event object, filled in afresh for each delivery: the page world
  // keeps its one wrapper of it instead of making and collecting one per
  // delivery. It lets go of the text once dispatched; a fresh object only
  // while a dispatch of it is under way.
  const TYPE = 'fernhollow-bridge:events';
  const canReuse = typeof CustomEvent.prototype.initCustomEvent === 'function';
  const reusable = new CustomEvent(TYPE);

  // Called by the application (in this world) with every event queued for
  // this page, each name and payload followed by U+001E.
  window.__fernhollowDeliver = (batch) => {
    if (!canReuse || reusable.eventPhase !== Event.NONE) {
      doc.dispatchEvent(new CustomEvent(TYPE, { detail: batch }));
      return;
    }
    reusable.initCustomEvent(TYPE, false, false, batch);
    doc.dispatchEvent(reusable);
    reusable.initCustomEvent(TYPE, false, false, null);
  };
})();
