// Header clock: UTC and the browser's local time, ticking on the second.

import { $ } from './dom.js';
import { localClock, localZoneName, utcClock } from './format.js';

export function startClock() {
  const utc = $('#clock-utc');
  const local = $('#clock-local');
  const zone = $('#clock-zone');
  const tick = () => {
    const now = new Date();
    utc.textContent = utcClock(now);
    local.textContent = localClock(now);
    zone.textContent = localZoneName(now);
    setTimeout(tick, 1000 - (Date.now() % 1000) + 5);
  };
  tick();
}
