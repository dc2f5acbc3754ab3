// The element cache: its size and age, and the refresh from the element
// service. The station reports no progress during a refresh, so the panel
// shows how long the single request has been running.

import { $, clearLoadError, showLoadError, showMessage } from './dom.js';
import { age, duration, localDateTime, parseTime, utcDateTime } from './format.js';

const staleAfterMs = 2 * 24 * 3600 * 1000;

export class ElementsPanel {
  constructor({ client, bus }) {
    this.client = client;
    this.bus = bus;
    this.count = $('#tle-count');
    this.fetched = $('#tle-fetched');
    this.age = $('#tle-age');
    this.progress = $('#tle-progress');
    this.progressLabel = $('#tle-progress-label');
    this.button = $('#tle-refresh');
    this.message = $('#tle-message');
    this.info = null;
    this.busy = false;
    this.button.addEventListener('click', () => this.refresh());
    setInterval(() => this.showAge(), 15000);
  }

  async load() {
    try {
      this.show(await this.client.request('get_tle_cache_info'));
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
  }

  show(info) {
    this.info = info;
    if (!info) {
      this.count.textContent = 'none';
      this.fetched.textContent = 'no element cache yet';
      this.age.textContent = '–';
      this.age.dataset.stale = 'true';
      return;
    }
    this.count.textContent = Number(info.count).toLocaleString('en-GB');
    const at = parseTime(info.fetched_at);
    this.fetched.replaceChildren();
    if (at) {
      this.fetched.append(utcDateTime(at));
      const local = document.createElement('small');
      local.textContent = localDateTime(at);
      this.fetched.append(local);
    } else {
      this.fetched.textContent = info.fetched_at;
    }
    this.showAge();
  }

  showAge() {
    const at = this.info ? parseTime(this.info.fetched_at) : null;
    if (!at) {
      return;
    }
    this.age.textContent = age(at);
    this.age.dataset.stale = String(Date.now() - at > staleAfterMs);
  }

  async refresh() {
    if (this.busy) {
      return;
    }
    this.busy = true;
    this.button.disabled = true;
    showMessage(this.message, '');
    const started = Date.now();
    this.progress.hidden = false;
    const tick = () => {
      this.progressLabel.textContent = `Fetching elements from CelesTrak… ${duration(Date.now() - started)}`;
    };
    tick();
    const timer = setInterval(tick, 500);
    try {
      const info = await this.client.request('refresh_tle_cache');
      this.show(info);
      showMessage(this.message, `Refreshed: ${Number(info.count).toLocaleString('en-GB')} element sets.`, 'ok');
      this.bus.dispatchEvent(new CustomEvent('elements-refreshed', { detail: info }));
    } catch (err) {
      // The station's own message, word for word.
      showMessage(this.message, err.message, 'error');
    } finally {
      clearInterval(timer);
      this.progress.hidden = true;
      this.button.disabled = false;
      this.busy = false;
    }
  }
}
