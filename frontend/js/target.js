// The active target (the station's mission status): shown in every open tab
// and kept current through the mission-status-changed event.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';
import { degrees, duration, localClock, localDate, parseTime, utcClock, utcDate } from './format.js';

export const noneSelected = 'none selected';

export function hasTarget(status) {
  return Boolean(status) && !(status.mission === noneSelected && status.norad_id == null);
}

// Whether a mission status names this pass. Each prediction starts at its
// own instant, so the same pass comes back with slightly different times (and
// a pass under way with the window's start as AOS); two passes of one
// satellite never overlap, so overlapping times name the same pass.
export function isTargetPass(status, pass) {
  if (!hasTarget(status) || status.norad_id !== pass.norad_id) {
    return false;
  }
  const aos = parseTime(status.aos_time);
  const passAos = parseTime(pass.aos_time);
  if (!aos || !passAos) {
    return status.aos_time === pass.aos_time;
  }
  const los = parseTime(status.los_time) ?? new Date(8.64e15);
  const passLos = parseTime(pass.los_time) ?? new Date(8.64e15);
  return aos <= passLos && passAos <= los;
}

const lastTargetKey = 'tarnwick.lastTarget';

// What a target was computed from: the station's position and the element
// cache of that moment. A target chosen on another basis may no longer hold.
function basisOf(station, cache) {
  if (!station) {
    return null;
  }
  return { lat: station.lat_deg, lon: station.lon_deg, alt: station.alt_m, fetched: cache?.fetched_at ?? null };
}

function sameBasis(a, b) {
  return Boolean(a && b) && a.lat === b.lat && a.lon === b.lon && a.alt === b.alt && a.fetched === b.fetched;
}

function readLastTarget() {
  try {
    return JSON.parse(localStorage.getItem(lastTargetKey) || 'null');
  } catch {
    return null;
  }
}

export class TargetPanel {
  constructor(ctx) {
    this.client = ctx.client;
    this.bus = ctx.bus;
    this.details = ctx.details;
    this.note = $('#target-note');
    this.station = null;
    this.cache = undefined; // the element cache summary, once known
    this.bus.addEventListener('station', (ev) => {
      this.station = ev.detail;
      this.checkBasis();
    });
    this.bus.addEventListener('tle-cache', (ev) => {
      this.cache = ev.detail;
      this.checkBasis();
    });
    ctx.target = this;
    this.panel = $('#target-panel');
    this.body = $('#target-body');
    this.clearButton = $('#target-clear');
    this.message = $('#target-message');
    this.status = null;
    this.modes = new Map(); // norad id -> operating modes
    this.clearButton.addEventListener('click', () => this.clear());
    this.client.on('mission-status-changed', (status) => {
      // Cleared on purpose somewhere: nothing to offer back after a restart.
      if (!hasTarget(status)) {
        localStorage.removeItem(lastTargetKey);
      }
      this.show(status);
    });
    setInterval(() => this.showCountdown(), 1000);
  }

  async load() {
    this.modes.clear();
    try {
      const status = await this.client.request('get_mission_status');
      this.show(status);
      clearLoadError(this.message);
      this.offerRestore(status);
    } catch (err) {
      showLoadError(this.message, err);
    }
  }

  // A station that restarted has forgotten its target; the tab has not.
  offerRestore(status) {
    const last = readLastTarget();
    if (hasTarget(status) || !last || !hasTarget(last.status)) {
      return;
    }
    const los = parseTime(last.status.los_time);
    if (los && los < Date.now()) {
      localStorage.removeItem(lastTargetKey);
      return;
    }
    const restore = h('button', { type: 'button', class: 'small primary', id: 'target-restore' }, `Restore ${last.status.mission}`);
    const dismiss = h('button', { type: 'button', class: 'small ghost', id: 'target-restore-dismiss' }, 'Dismiss');
    restore.addEventListener('click', async () => {
      const s = last.status;
      try {
        await this.send({
          mission: s.mission,
          mode: s.mode,
          aosTime: s.aos_time,
          losTime: s.los_time,
          maxElevationDeg: s.max_elevation_deg,
          noradId: s.norad_id,
        }, last.basis);
      } catch (err) {
        showMessage(this.message, err.message, 'error');
      }
    });
    dismiss.addEventListener('click', () => {
      localStorage.removeItem(lastTargetKey);
      this.showNote('');
    });
    this.showNote(
      [`The station has no target: it was restarted or the target was lost. This tab last knew ${last.status.mission} (AOS ${describeTime(last.status.aos_time)}). `, restore, ' ', dismiss],
      'restore',
    );
  }

  showNote(content, kind = '') {
    if (!content || (Array.isArray(content) && !content.length)) {
      this.note.hidden = true;
      replaceChildren(this.note);
      delete this.note.dataset.kind;
      return;
    }
    replaceChildren(this.note, content);
    this.note.dataset.kind = kind;
    this.note.hidden = false;
  }

  // Marks the target stale when the station moved or the elements changed
  // since it was chosen.
  checkBasis() {
    if (!hasTarget(this.status) || this.status.norad_id == null || this.cache === undefined) {
      if (this.note.dataset.kind === 'stale') {
        this.showNote('');
      }
      return;
    }
    const last = readLastTarget();
    const current = basisOf(this.station, this.cache);
    const chosenOn = last && sameStatus(last.status, this.status) ? last.basis : null;
    const stale = Boolean(chosenOn && current && !sameBasis(chosenOn, current));
    this.panel.dataset.stale = String(stale);
    if (stale) {
      const why = chosenOn.fetched !== current.fetched ? 'the orbital elements were refreshed' : 'the station moved';
      const again = h('button', { type: 'button', class: 'small', id: 'target-repick' }, 'Take this pass from the new table');
      again.addEventListener('click', () => this.repick());
      this.showNote([`Stale: ${why} since this target was chosen, so its times and elevation may no longer hold. `, again], 'stale');
    } else if (this.note.dataset.kind === 'stale') {
      this.showNote('');
    }
  }

  // The same satellite's pass in the current pass table, chosen again.
  async repick() {
    const pass = this.bus.currentPasses?.().find((p) => isTargetPass(this.status, p));
    if (!pass) {
      showMessage(this.message, 'This pass is not in the current pass table: pick a pass below or clear the target.', 'error');
      return;
    }
    await this.choosePass(pass, this.status.mission).catch(() => {});
  }

  async operatingModes(noradId) {
    if (!this.modes.has(noradId)) {
      this.modes.set(noradId, await this.client.request('get_operating_modes', { noradId }));
    }
    return this.modes.get(noradId);
  }

  // Makes a pass of the pass table the active target, with the satellite's
  // default operating mode, its refined maximum and, for a pass under way,
  // the instant it really rose.
  async choosePass(pass, name = pass.satellite_name) {
    showMessage(this.message, '');
    try {
      const [modes, details] = await Promise.all([
        this.operatingModes(pass.norad_id),
        this.details.of(pass).catch(() => null),
      ]);
      await this.send({
        mission: name,
        mode: modes.length ? modes[0].mode_name : noneSelected,
        aosTime: details?.rise_time ?? pass.aos_time,
        losTime: pass.los_time ?? null,
        maxElevationDeg: details ? details.max_el_deg : pass.max_elevation_deg,
        noradId: pass.norad_id,
      }, basisOf(this.station, this.cache));
    } catch (err) {
      showMessage(this.message, err.message, 'error');
      throw err;
    }
  }

  async changeMode(modeName) {
    const s = this.status;
    try {
      await this.send({
        mission: s.mission,
        mode: modeName,
        aosTime: s.aos_time,
        losTime: s.los_time,
        maxElevationDeg: s.max_elevation_deg,
        noradId: s.norad_id,
      });
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    }
  }

  async clear() {
    try {
      localStorage.removeItem(lastTargetKey);
      await this.send({ mission: noneSelected, mode: noneSelected });
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    }
  }

  async send(args, basis = undefined) {
    await this.client.request('set_mission_status', args);
    if (basis !== undefined) {
      this.remember(statusOf(args), basis);
    }
    // The event brings the new status to every tab; this tab also takes it
    // from what it sent, in case the event arrives after the answer.
    this.show(statusOf(args));
  }

  remember(status, basis) {
    localStorage.setItem(lastTargetKey, JSON.stringify({ status, basis }));
  }

  show(status) {
    this.status = status;
    if (hasTarget(status)) {
      const last = readLastTarget();
      if (!last || !sameStatus(last.status, status)) {
        // Chosen in another tab, or the mode changed: the basis carries over
        // when it is the same pass.
        const basis = last && last.status.norad_id === status.norad_id && last.status.aos_time === status.aos_time
          ? last.basis
          : basisOf(this.station, this.cache);
        this.remember(status, basis);
      }
      if (this.note.dataset.kind === 'restore') {
        this.showNote('');
      }
    }
    const active = hasTarget(status);
    this.panel.dataset.active = String(active);
    this.clearButton.disabled = !active;
    this.bus.dispatchEvent(new CustomEvent('mission', { detail: status }));
    if (!active) {
      replaceChildren(this.body, h('p', { class: 'empty' }, 'No target selected — pick a pass below.'));
      this.panel.dataset.stale = 'false';
      if (this.note.dataset.kind === 'stale') {
        this.showNote('');
      }
      return;
    }
    const aos = parseTime(status.aos_time);
    const los = parseTime(status.los_time);
    const modeSlot = h('span', { class: 'target-mode' }, status.mode);
    replaceChildren(
      this.body,
      h('div', { class: 'target-name' },
        h('span', { class: 'name', id: 'target-mission' }, status.mission),
        status.norad_id != null ? h('span', { class: 'norad' }, `NORAD ${status.norad_id}`) : null),
      h('dl', { class: 'target-facts' },
        h('div', {}, h('dt', {}, 'Mode'), h('dd', {}, modeSlot)),
        h('div', {}, h('dt', {}, 'AOS'), h('dd', {}, timeCell(aos, status.aos_time))),
        h('div', {}, h('dt', {}, 'LOS'), h('dd', {}, timeCell(los, status.los_time))),
        h('div', {}, h('dt', {}, 'Max elevation'), h('dd', { class: 'num' }, degrees(status.max_elevation_deg))),
        h('div', {}, h('dt', {}, 'Status'), h('dd', { id: 'target-countdown', class: 'countdown' }))),
    );
    this.showCountdown();
    if (status.norad_id != null) {
      this.offerModes(status, modeSlot);
    }
    this.checkBasis();
  }

  // Replaces the mode text by a choice among the satellite's modes.
  async offerModes(status, slot) {
    let modes;
    try {
      modes = await this.operatingModes(status.norad_id);
    } catch {
      return;
    }
    if (this.status !== status || modes.length < 2) {
      return;
    }
    const select = h('select', { 'aria-label': 'operating mode of the target', id: 'target-mode-select' });
    const names = modes.map((m) => m.mode_name);
    if (!names.includes(status.mode)) {
      select.append(h('option', { value: status.mode }, status.mode));
    }
    modes.forEach((m, i) => {
      select.append(h('option', { value: m.mode_name }, i === 0 ? `${m.mode_name} (default)` : m.mode_name));
    });
    select.value = status.mode;
    select.addEventListener('change', () => this.changeMode(select.value));
    slot.replaceWith(select);
  }

  showCountdown() {
    const node = document.getElementById('target-countdown');
    if (!node || !hasTarget(this.status)) {
      return;
    }
    const aos = parseTime(this.status.aos_time);
    const los = parseTime(this.status.los_time);
    const now = Date.now();
    let text = '–';
    let phase = 'unknown';
    if (aos && now < aos) {
      text = `AOS in ${duration(aos - now)}`;
      phase = 'upcoming';
    } else if (aos && (!los || now < los)) {
      text = los ? `in pass — LOS in ${duration(los - now)}` : 'in pass';
      phase = 'now';
    } else if (los) {
      text = `pass ended ${duration(now - los)} ago`;
      phase = 'past';
    }
    node.textContent = text;
    node.dataset.phase = phase;
  }
}

function timeCell(date, raw) {
  if (!date) {
    return raw ? String(raw) : '–';
  }
  return [
    h('span', { class: 'utc' }, `${utcDate(date)} ${utcClock(date)} UTC`),
    h('span', { class: 'local' }, `${localDate(date)} ${localClock(date)} local`),
  ];
}

function statusOf(args) {
  return {
    mission: args.mission,
    mode: args.mode,
    aos_time: args.aosTime ?? null,
    los_time: args.losTime ?? null,
    max_elevation_deg: args.maxElevationDeg ?? null,
    norad_id: args.noradId ?? null,
  };
}

// The same pass, whatever mode was chosen for it.
function sameStatus(a, b) {
  return Boolean(a && b) && a.norad_id === b.norad_id && a.aos_time === b.aos_time && a.los_time === b.los_time && a.mission === b.mission;
}

function describeTime(text) {
  const t = parseTime(text);
  return t ? `${utcDate(t)} ${utcClock(t)} UTC` : String(text ?? '–');
}
