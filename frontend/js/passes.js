// The pass table: passes of the selected satellites over the next hours,
// filtered by their highest elevation, each with its satellite's default
// mode, and the choice of one as the active target.

import { $, h, replaceChildren, showMessage } from './dom.js';
import { duration, localClock, localDate, minutesSeconds, parseTime, utcClock, utcDate } from './format.js';
import { modeSummary } from './modes.js';
import { isTargetPass } from './target.js';

const prefsKey = 'tarnwick.passes';
const reloadEveryMs = 5 * 60 * 1000;
const weekdays = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

function loadPrefs() {
  try {
    const p = JSON.parse(localStorage.getItem(prefsKey) || '{}');
    return { hours: Number(p.hours) || 12, minEl: Number.isFinite(p.minEl) ? p.minEl : 10 };
  } catch {
    return { hours: 12, minEl: 10 };
  }
}

export class PassesPanel {
  constructor(ctx) {
    this.ctx = ctx;
    this.client = ctx.client;
    this.form = $('#passes-form');
    this.hours = $('#passes-hours');
    this.minEl = $('#passes-min-el');
    this.body = $('#passes-body');
    this.count = $('#passes-count');
    this.note = $('#passes-note');
    this.message = $('#passes-message');
    this.passes = [];
    this.mission = null;
    this.flipDeg = null;
    this.requestSeq = 0;
    this.loadedAt = 0;

    const prefs = loadPrefs();
    this.hours.value = String(prefs.hours);
    if (this.hours.value === '') {
      this.hours.value = '12';
    }
    this.minEl.value = String(prefs.minEl);

    this.form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.load();
    });
    this.hours.addEventListener('change', () => this.load());
    this.minEl.addEventListener('change', () => this.load());

    const bus = ctx.bus;
    bus.addEventListener('elements-refreshed', () => this.load());
    bus.addEventListener('selection-changed', () => this.load());
    bus.addEventListener('catalogue-changed', () => this.load());
    bus.addEventListener('station', (ev) => {
      const st = ev.detail;
      const moved = this.station && ['lat_deg', 'lon_deg', 'alt_m'].some((k) => this.station[k] !== st[k]);
      this.station = st;
      this.flipDeg = st.flip_mode_elevation_deg;
      if (moved) {
        this.load();
      } else {
        this.render();
      }
    });
    bus.addEventListener('mission', (ev) => {
      this.mission = ev.detail;
      this.markTarget();
    });
    setInterval(() => this.tick(), 1000);
  }

  readFilter() {
    const hours = Number(this.hours.value) || 12;
    let minEl = Number(this.minEl.value);
    if (!Number.isFinite(minEl) || this.minEl.value.trim() === '') {
      minEl = 0;
    }
    minEl = Math.min(90, Math.max(0, minEl));
    this.minEl.value = String(minEl);
    localStorage.setItem(prefsKey, JSON.stringify({ hours, minEl }));
    return { hours, minEl };
  }

  async load() {
    const { hours, minEl } = this.readFilter();
    const seq = ++this.requestSeq;
    this.body.setAttribute('aria-busy', 'true');
    if (!this.passes.length) {
      replaceChildren(this.body, placeholderRow('Predicting passes…'));
    }
    try {
      const passes = await this.client.request('get_passes', { hours, minMaxElevationDeg: minEl });
      if (seq !== this.requestSeq) {
        return; // a newer request is under way
      }
      showMessage(this.message, '');
      this.passes = passes;
      this.loadedAt = Date.now();
      this.note.textContent = `Predicted ${utcClock(new Date())} UTC for the next ${hours} h, passes peaking at ${minEl}° or higher.`;
      this.render();
    } catch (err) {
      if (seq !== this.requestSeq) {
        return;
      }
      this.passes = [];
      showMessage(this.message, err.message, 'error');
      this.render();
    } finally {
      if (seq === this.requestSeq) {
        this.body.removeAttribute('aria-busy');
      }
    }
  }

  render() {
    const now = Date.now();
    const rows = [];
    let day = null;
    let shown = 0;
    for (const pass of this.passes) {
      const aos = parseTime(pass.aos_time);
      const los = parseTime(pass.los_time);
      if (los && los < now) {
        continue; // over since the prediction
      }
      const passDay = aos ? utcDate(aos) : '';
      if (aos && passDay !== day) {
        day = passDay;
        rows.push(
          h('tr', { class: 'day' },
            h('td', { colSpan: 9 }, `${weekdays[aos.getUTCDay()]} ${passDay}`, h('small', {}, ' UTC'))),
        );
      }
      rows.push(this.row(pass, aos, los));
      shown += 1;
    }
    if (!shown) {
      rows.push(placeholderRow(this.message.hidden ? 'No passes in this window.' : 'No passes to show.'));
    }
    replaceChildren(this.body, rows);
    this.count.textContent = `${shown} pass${shown === 1 ? '' : 'es'}`;
    this.markTarget();
    this.tick();
  }

  row(pass, aos, los) {
    const lengthMs = aos && los ? los - aos : null;
    const maxEl = pass.max_elevation_deg;
    const flips = this.flipDeg != null && maxEl >= this.flipDeg;
    const button = h('button', { type: 'button', class: 'pick-target' }, 'Set target');
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await this.ctx.target.choosePass(pass);
      } catch {
        // shown by the target panel
      } finally {
        button.disabled = false;
      }
    });
    const tr = h('tr', { class: 'pass', dataset: { norad: String(pass.norad_id), aos: pass.aos_time } },
      h('td', { class: 'status' }, h('span', { class: 'phase' })),
      h('td', { class: 'sat' },
        h('span', { class: 'sat-name' }, pass.satellite_name),
        h('span', { class: 'norad' }, String(pass.norad_id))),
      h('td', { class: 'time' }, timeCell(aos, pass.aos_time)),
      h('td', { class: 'time' }, los ? timeCell(los, pass.los_time) : h('span', { class: 'muted' }, 'beyond window')),
      h('td', { class: 'num' }, lengthMs != null ? minutesSeconds(lengthMs) : '–'),
      h('td', { class: 'elev' }, elevationCell(maxEl, pass.max_elevation_time, flips)),
      h('td', { class: 'num muted' }, String(pass.orbit_number)),
      h('td', { class: 'mode-cell' }, modeSummary(pass)),
      h('td', { class: 'act' }, button, h('span', { class: 'target-flag' }, '◉ Target')),
    );
    tr._pass = pass;
    tr._aos = aos;
    tr._los = los;
    return tr;
  }

  markTarget() {
    for (const tr of this.body.querySelectorAll('tr.pass')) {
      tr.classList.toggle('is-target', isTargetPass(this.mission, tr._pass));
    }
  }

  // Countdown and phase of every row; drops a pass once it is over.
  tick() {
    const now = Date.now();
    let ended = false;
    for (const tr of this.body.querySelectorAll('tr.pass')) {
      const node = tr.querySelector('.phase');
      const { _aos: aos, _los: los } = tr;
      if (los && los < now) {
        ended = true;
      } else if (aos && aos > now) {
        const ms = aos - now;
        node.textContent = ms < 3600000 ? `in ${duration(ms)}` : `in ${Math.floor(ms / 3600000)} h ${String(Math.floor((ms % 3600000) / 60000)).padStart(2, '0')} min`;
        tr.dataset.phase = ms < 15 * 60000 ? 'soon' : 'later';
      } else {
        node.textContent = los ? `NOW · ${minutesSeconds(los - now)} left` : 'NOW';
        tr.dataset.phase = 'now';
      }
    }
    if (ended) {
      this.render();
    }
    if (this.loadedAt && now - this.loadedAt > reloadEveryMs && this.client.isOpen) {
      this.loadedAt = now;
      this.load();
    }
  }
}

function placeholderRow(text) {
  return h('tr', { class: 'placeholder' }, h('td', { colSpan: 9 }, text));
}

function timeCell(date, raw) {
  if (!date) {
    return raw ?? '–';
  }
  const today = localDate(new Date()) === localDate(date);
  return [
    h('span', { class: 'utc' }, utcClock(date), h('small', {}, ' UTC')),
    h('span', { class: 'local' }, today ? localClock(date, { seconds: false }) : `${localDate(date).slice(5)} ${localClock(date, { seconds: false })}`, ' local'),
  ];
}

function elevationCell(maxEl, maxTime, flips) {
  const at = parseTime(maxTime);
  const pct = Math.max(0, Math.min(100, (maxEl / 90) * 100));
  const grade = maxEl >= 60 ? 'high' : maxEl >= 30 ? 'mid' : 'low';
  return h('div', { class: `elev-wrap ${grade}`, title: at ? `highest at ${utcClock(at)} UTC` : '' },
    h('span', { class: 'elev-bar' }, h('span', { style: `width:${pct.toFixed(1)}%` })),
    h('span', { class: 'elev-value' }, `${maxEl.toFixed(1)}°`),
    flips ? h('span', { class: 'badge flip', title: 'the track session will use flip mode' }, 'FLIP') : null);
}
