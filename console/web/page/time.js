// The one form every page shows a time in, zone and all:
// "2026-12-22 03:30:00 UTC". Takes an ISO text or Unix milliseconds.
'use strict';

function shownTime(at) {
  const d = new Date(at);
  return at === null || at === undefined || isNaN(d) ? '' : d.toISOString().slice(0, 19).replace('T', ' ') + ' UTC';
}
