// The pass table: passes of the selected satellites over the next hours,
// filtered by their highest elevation, each with its satellite's default
// mode, and the choice of one as the active target.

import { $, h, replaceChildren, showMessage } from './dom.js';
import { compass, duration, localClock, localDate, minutesSeconds, parseTime, utcClock, utcDate } from './format.js';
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
    this.details = ctx.details;
    this.ownNames = new Map(); // norad id -> the operator's name of an own satellite
    this.missing = $('#passes-missing');
    ctx.bus.currentPasses = () => this.passes;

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
    bus.addEventListener('elements-refreshed', () => {
      this.details.reset();
      this.load();
    });
    bus.addEventListener('selection-changed', () => this.load());
    bus.addEventListener('catalogue-changed', () => this.load());
    bus.addEventListener('own-satellites', (ev) => {
      this.ownNames = new Map(ev.detail.map((u) => [u.norad_id, u.name]));
      this.render();
    });
    bus.addEventListener('station', (ev) => {
      const st = ev.detail;
      const moved = this.station && ['lat_deg', 'lon_deg', 'alt_m'].some((k) => this.station[k] !== st[k]);
      this.station = st;
      this.flipDeg = st.flip_mode_elevation_deg;
      if (moved) {
        this.details.reset();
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
      this.note.textContent = `Predicted ${utcClock(new Date())} UTC for the next ${hours} h, passes peaking at ${minEl}° or higher (the highest point refined).`;
      this.render();
      this.findMissing(seq, passes);
    } catch (err) {
      if (seq !== this.requestSeq) {
        return;
      }
      this.passes = [];
      showMessage(this.message, err.message, 'error');
      this.missing.hidden = true;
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
            h('td', { colSpan: 8 }, `${weekdays[aos.getUTCDay()]} ${passDay}`, h('small', {}, ' UTC'))),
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

  displayName(pass) {
    return this.ownNames.get(pass.norad_id) ?? pass.satellite_name;
  }

  row(pass, aos, los) {
    const lengthMs = aos && los ? los - aos : null;
    const name = this.displayName(pass);
    const button = h('button', {
      type: 'button',
      class: 'pick-target',
      'aria-label': `Set target: ${name}, AOS ${aos ? utcClock(aos) : pass.aos_time} UTC`,
    }, 'Set target');
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await this.ctx.target.choosePass(pass, name);
      } catch {
        // shown by the target panel
      } finally {
        button.disabled = false;
      }
    });
    const direction = h('span', { class: 'direction' }, '');
    const tr = h('tr', { class: 'pass', dataset: { norad: String(pass.norad_id), aos: pass.aos_time } },
      h('td', { class: 'status', dataset: { label: 'Status' } }, h('span', { class: 'phase' })),
      h('td', { class: 'sat', dataset: { label: 'Satellite' } },
        h('span', { class: 'sat-name' }, name),
        h('span', { class: 'norad' }, `${pass.norad_id} · orbit ${pass.orbit_number}`),
        name !== pass.satellite_name ? h('span', { class: 'notes elset-name' }, `elements: ${pass.satellite_name}`) : null),
      h('td', { class: 'time aos', dataset: { label: 'AOS' } }, timeCell(aos, pass.aos_time)),
      h('td', { class: 'time', dataset: { label: 'LOS' } }, los ? timeCell(los, pass.los_time) : h('span', { class: 'muted' }, 'beyond window')),
      h('td', { class: 'num length', dataset: { label: 'Length' } }, lengthMs != null ? minutesSeconds(lengthMs) : '–'),
      h('td', { class: 'elev', dataset: { label: 'Pass' } }, elevationCell(pass.max_elevation_deg, pass.max_elevation_time, this.flips(pass.max_elevation_deg), true), direction),
      h('td', { class: 'mode-cell', dataset: { label: 'Mode' } }, modeSummary(pass)),
      h('td', { class: 'act' }, button, h('span', { class: 'target-flag' }, '◉ Target')),
    );
    tr._pass = pass;
    tr._aos = aos;
    tr._los = los;
    this.details.of(pass).then(
      (d) => this.showDetails(tr, d),
      () => {
        direction.textContent = 'direction unknown';
      },
    );
    return tr;
  }

  flips(maxEl) {
    return this.flipDeg != null && maxEl >= this.flipDeg;
  }

  // The refined maximum and where the pass goes: "SW → NE, 61°".
  showDetails(tr, d) {
    tr._details = d;
    const elev = tr.querySelector('td.elev');
    const direction = elev.querySelector('.direction');
    elev.querySelector('.elev-wrap').replaceWith(elevationCell(d.max_el_deg, d.max_time, this.flips(d.max_el_deg), false));
    const to = d.los_az_deg == null ? '…' : compass(d.los_az_deg);
    direction.textContent = `${compass(d.aos_az_deg)} → ${to}, ${Math.round(d.max_el_deg)}°`;
    direction.title = `rises at azimuth ${d.aos_az_deg.toFixed(0)}°, highest at ${d.max_az_deg.toFixed(0)}°` +
      (d.los_az_deg == null ? '' : `, sets at ${d.los_az_deg.toFixed(0)}°`);
    tr.dataset.maxEl = String(d.max_el_deg);
    // A pass under way shows when it really rose.
    const rise = parseTime(d.rise_time);
    if (rise) {
      tr._rise = rise;
      replaceChildren(tr.querySelector('td.time.aos'), timeCell(rise, d.rise_time), h('span', { class: 'under-way' }, 'under way'));
    }
  }

  // Selected satellites without an element set have no passes at all: say
  // which, rather than leave a silent gap.
  async findMissing(seq, passes) {
    let selection;
    let list;
    try {
      [selection, list] = await Promise.all([
        this.client.request('get_selected_satellites'),
        this.client.request('get_satellite_list'),
      ]);
    } catch {
      return;
    }
    const names = new Map(list.map((i) => [i.norad_id, i.name]));
    const wanted = selection.length ? [...new Set(selection)] : [...names.keys()];
    const withPasses = new Set(passes.map((p) => p.norad_id));
    const missing = [];
    await Promise.all(wanted.filter((id) => !withPasses.has(id)).map(async (id) => {
      try {
        if ((await this.details.elementsOf(id)).missing) {
          missing.push(id);
        }
      } catch {
        // no answer: nothing to tell
      }
    }));
    if (seq !== this.requestSeq) {
      return;
    }
    missing.sort((a, b) => a - b);
    const label = (id) => `${names.get(id) ?? `NORAD ${id}`} (${id})`;
    if (!missing.length) {
      this.missing.hidden = true;
      this.missing.textContent = '';
    } else {
      const shown = missing.slice(0, 6).map(label).join(', ');
      const more = missing.length > 6 ? ` and ${missing.length - 6} more` : '';
      const subject = missing.length === 1 ? 'has no element set' : 'have no element sets';
      this.missing.textContent = `No passes can be predicted for ${shown}${more}: ${subject} in the cache. CelesTrak may no longer list ${missing.length === 1 ? 'it' : 'them'} as active.`;
      this.missing.hidden = false;
    }
    this.missing.dataset.norad = missing.join(',');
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
  return h('tr', { class: 'placeholder' }, h('td', { colSpan: 8 }, text));
}

function timeCell(date, raw) {
  if (!date) {
    return raw ?? '–';
  }
  const today = localDate(new Date()) === localDate(date);
  return [
    h('span', { class: 'utc' }, utcClock(date), h('small', {}, ' UTC')),
    h('span', { class: 'local' }, today ? localClock(date) : `${localDate(date).slice(5)} ${localClock(date)}`, ' local'),
  ];
}

function elevationCell(maxEl, maxTime, flips, sampled) {
  const at = parseTime(maxTime);
  const pct = Math.max(0, Math.min(100, (maxEl / 90) * 100));
  const grade = maxEl >= 60 ? 'high' : maxEl >= 30 ? 'mid' : 'low';
  return h('div', { class: `elev-wrap ${grade}${sampled ? ' sampled' : ''}`, title: at ? `highest at ${utcClock(at)} UTC` : '' },
    h('span', { class: 'elev-bar', 'aria-hidden': 'true' }, h('span', { style: `width:${pct.toFixed(1)}%` })),
    h('span', { class: 'elev-value' }, `${maxEl.toFixed(1)}°`),
    flips ? h('span', { class: 'badge flip', title: 'the track session will use flip mode' }, 'FLIP') : null);
}
