// The element cache: its size and age, and the refresh from the element
// service. The station announces a refresh's start and end to every tab, so
// each shows how long the single request has been running.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';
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
    this.timer = null;
    this.button.addEventListener('click', () => this.refresh());
    client.on('tle-cache-changed', (payload) => this.onCacheEvent(payload));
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
    this.bus.dispatchEvent(new CustomEvent('tle-cache', { detail: info }));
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
      local.className = 'local';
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

  // A refresh under way, started here or in another tab (tle-cache-changed).
  startProgress(here) {
    if (this.timer) {
      return;
    }
    this.button.disabled = true;
    showMessage(this.message, '');
    const started = Date.now();
    this.progress.hidden = false;
    const tick = () => {
      const where = here ? '' : ' (started in another tab)';
      this.progressLabel.textContent = `Fetching elements from CelesTrak… ${duration(Date.now() - started)}${where}`;
    };
    tick();
    this.timer = setInterval(tick, 500);
  }

  stopProgress() {
    clearInterval(this.timer);
    this.timer = null;
    this.progress.hidden = true;
    this.button.disabled = false;
  }

  onCacheEvent(payload) {
    if (payload?.state === 'refreshing') {
      this.startProgress(this.busy);
    } else if (payload?.state === 'refreshed' && !this.busy) {
      this.stopProgress();
      this.show(payload.info);
      this.showOutcome(payload.info, null);
      this.bus.dispatchEvent(new CustomEvent('elements-refreshed', { detail: payload.info }));
    } else if (payload?.state === 'failed' && !this.busy) {
      this.stopProgress();
      this.showOutcome(null, payload.error);
    }
  }

  async refresh() {
    // Another tab's refresh is running: this one joins it instead.
    if (this.busy || this.timer) {
      return;
    }
    this.busy = true;
    this.startProgress(true);
    try {
      const info = await this.client.request('refresh_tle_cache');
      this.show(info);
      this.showOutcome(info, null);
      this.bus.dispatchEvent(new CustomEvent('elements-refreshed', { detail: info }));
    } catch (err) {
      this.showOutcome(null, err.message);
    } finally {
      this.stopProgress();
      this.busy = false;
    }
  }

  // The outcome in the operator's words, the station's own text beneath.
  showOutcome(info, error) {
    if (info) {
      showMessage(this.message, `Refreshed: ${Number(info.count).toLocaleString('en-GB')} element sets.`, 'ok');
      return;
    }
    const kept = this.info ? parseTime(this.info.fetched_at) : null;
    const still = kept
      ? `still using elements from ${utcDateTime(kept)}, ${age(kept).replace(/ ago$/, ' old')}`
      : 'there are no elements yet';
    showMessage(this.message, '', '');
    replaceChildren(this.message,
      h('span', { class: 'summary', id: 'tle-failure' }, `${failureHeadline(error)} -- ${still}.`),
      h('details', { class: 'server-text' },
        h('summary', {}, 'What the station reported'),
        h('pre', { id: 'tle-error' }, plainText(error))));
    this.message.dataset.kind = 'error';
    this.message.hidden = false;
  }
}

// What went wrong, as the station's message tells it.
export function failureHeadline(error) {
  const text = String(error ?? '');
  if (text.startsWith('fetching TLEs from CelesTrak failed')) {
    return 'CelesTrak could not be reached';
  }
  const status = /^CelesTrak request failed \((\d{3}[^)]*)\)/.exec(text);
  if (status) {
    return `CelesTrak refused the request (${status[1]})`;
  }
  if (text.startsWith('parsing CelesTrak response failed')) {
    return 'CelesTrak\'s answer could not be read';
  }
  if (text.startsWith('CelesTrak answered with no element sets')) {
    return 'CelesTrak sent no element sets';
  }
  if (text === 'not connected to the station server' || text.startsWith('connection to the station server was lost')) {
    return 'The station server could not be asked';
  }
  return 'The refresh failed';
}

// An error page's markup is not for reading: keep its text, shortened.
function plainText(error) {
  let text = String(error ?? '');
  if (/<[a-z!/][^>]*>/i.test(text)) {
    text = text.replace(/<(script|style)[\s\S]*?<\/\1>/gi, ' ').replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').trim();
  }
  return text.length > 600 ? `${text.slice(0, 600)}…` : text;
}
