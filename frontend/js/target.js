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

export class TargetPanel {
  constructor(ctx) {
    this.client = ctx.client;
    this.bus = ctx.bus;
    ctx.target = this;
    this.panel = $('#target-panel');
    this.body = $('#target-body');
    this.clearButton = $('#target-clear');
    this.message = $('#target-message');
    this.status = null;
    this.modes = new Map(); // norad id -> operating modes
    this.clearButton.addEventListener('click', () => this.clear());
    this.client.on('mission-status-changed', (status) => this.show(status));
    setInterval(() => this.showCountdown(), 1000);
  }

  async load() {
    this.modes.clear();
    try {
      this.show(await this.client.request('get_mission_status'));
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
  }

  async operatingModes(noradId) {
    if (!this.modes.has(noradId)) {
      this.modes.set(noradId, await this.client.request('get_operating_modes', { noradId }));
    }
    return this.modes.get(noradId);
  }

  // Makes a pass of the pass table the active target, with the satellite's
  // default operating mode.
  async choosePass(pass) {
    showMessage(this.message, '');
    try {
      const modes = await this.operatingModes(pass.norad_id);
      await this.send({
        mission: pass.satellite_name,
        mode: modes.length ? modes[0].mode_name : noneSelected,
        aosTime: pass.aos_time,
        losTime: pass.los_time ?? null,
        maxElevationDeg: pass.max_elevation_deg,
        noradId: pass.norad_id,
      });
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
      await this.send({ mission: noneSelected, mode: noneSelected });
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    }
  }

  async send(args) {
    await this.client.request('set_mission_status', args);
    // The event brings the new status to every tab; this tab also takes it
    // from what it sent, in case the event arrives after the answer.
    this.show({
      mission: args.mission,
      mode: args.mode,
      aos_time: args.aosTime ?? null,
      los_time: args.losTime ?? null,
      max_elevation_deg: args.maxElevationDeg ?? null,
      norad_id: args.noradId ?? null,
    });
  }

  show(status) {
    this.status = status;
    const active = hasTarget(status);
    this.panel.dataset.active = String(active);
    this.clearButton.disabled = !active;
    this.bus.dispatchEvent(new CustomEvent('mission', { detail: status }));
    if (!active) {
      replaceChildren(this.body, h('p', { class: 'empty' }, 'No target selected — pick a pass below.'));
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
