// Header clock: UTC and the browser's local time, ticking on the second.

import { $ } from './dom.js';
import { browserIsUtc, localClock, localZoneName, utcClock } from './format.js';

export function startClock() {
  const utc = $('#clock-utc');
  const local = $('#clock-local');
  const zone = $('#clock-zone');
  const localWrap = $('#clock-local-wrap');
  const tick = () => {
    const now = new Date();
    // A browser that runs in UTC gets one clock, and no local times beside
    // the UTC ones anywhere.
    const utcOnly = browserIsUtc(now);
    localWrap.hidden = utcOnly;
    document.body.classList.toggle('utc-only', utcOnly);
    utc.textContent = utcClock(now);
    local.textContent = localClock(now);
    zone.textContent = localZoneName(now);
    setTimeout(tick, 1000 - (Date.now() % 1000) + 5);
  };
  tick();
}
