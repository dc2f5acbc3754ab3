// The transceiver: its settings, the connection, the two receivers (Main and
// Sub of an IC-9700, VFO A and B of a TS-2000) read and tuned, the transmit
// state, the CTCSS tone every tab shares, the active target's operating mode
// put on the radio, and the Doppler loop with the operator's offsets.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';
import { duration, mhz, parseTime, tone } from './format.js';
import { parseDecimal } from './station.js';
import { hasTarget, noneSelected } from './target.js';
import {
  DopplerLoop,
  DriveChannel,
  defaultThresholds,
  dopplerNominals,
  layoutOf,
  planOf,
  radioModes,
  startTicker,
} from './doppler_loop.js';

// The TS-2000's 38 tones; the IC-9700 takes any tenth of a hertz, these too.
const ctcssTones = [
  67.0, 71.9, 74.4, 77.0, 79.7, 82.5, 85.4, 88.5, 91.5, 94.8, 97.4, 100.0, 103.5,
  107.2, 110.9, 114.8, 118.8, 123.0, 127.3, 131.8, 136.5, 141.3, 146.2, 151.4, 156.7, 162.2,
  167.9, 173.8, 179.9, 186.2, 192.8, 203.5, 210.7, 218.1, 225.7, 233.6, 241.8, 250.3,
];

const kinds = {
  ic9700: { name: 'IC-9700', vfo: { main: 'Main', sub: 'Sub' } },
  ts2000: { name: 'TS-2000', vfo: { main: 'VFO A', sub: 'VFO B' } },
};

const pollMs = 1000;
const mainEveryMs = 2000; // Main and PTT, when the loop does not read them
const subEveryMs = 5000; // the Sub side and both modes (a Sub read is three CI-V frames)
const discoverMs = 5000; // another tab may connect the radio; no event says so
const driveKey = 'tarnwick.driveDoppler';
const thresholdsKey = 'tarnwick.dopplerThresholds';
const peerQuietMs = 5000;
const applyHoldMs = 5000;
const heartbeatMs = 2000;

// 145950000 -> "145.950 000" (MHz to the hertz, grouped as a radio shows it).
export function fmtHz(hz) {
  if (typeof hz !== 'number' || !Number.isFinite(hz)) {
    return '–';
  }
  const text = (hz / 1e6).toFixed(6);
  return `${text.slice(0, -3)}\u202f${text.slice(-3)}`;
}

function signedHz(hz) {
  if (typeof hz !== 'number' || !Number.isFinite(hz)) {
    return '–';
  }
  const n = Math.round(hz);
  return `${n > 0 ? '+' : n < 0 ? '−' : '±'}${Math.abs(n).toLocaleString('en-US')} Hz`;
}

function parseHex(text) {
  const t = String(text ?? '').trim().replace(/^0x/i, '');
  if (!/^[0-9a-f]{1,2}$/i.test(t)) {
    return null;
  }
  return parseInt(t, 16);
}

function parseWholeHz(text) {
  const t = String(text ?? '').trim().replace(/^\+/, '');
  return /^-?\d+$/.test(t) ? Number(t) : null;
}

function readStoredThresholds() {
  try {
    const t = JSON.parse(localStorage.getItem(thresholdsKey) || 'null');
    if (t && Number.isInteger(t.ssb) && t.ssb > 0 && Number.isInteger(t.fm) && t.fm > 0) {
      return t;
    }
  } catch {
    // the defaults
  }
  return { ...defaultThresholds };
}

export class RadioPanel {
  constructor({ client, bus }) {
    this.client = client;
    this.bus = bus;
    this.panel = $('#radio-panel');
    this.form = $('#radio-config');
    this.kind = $('#radio-kind');
    this.port = $('#radio-port');
    this.portList = $('#radio-port-list');
    this.baud = $('#radio-baud');
    this.civ = $('#radio-civ');
    this.dirtyNote = $('#radio-dirty');
    this.message = $('#radio-message');
    this.tuneMessage = $('#radio-tune-message');
    this.applyMessage = $('#radio-apply-message');
    this.dopplerMessage = $('#doppler-message');
    this.link = $('#radio-link');
    this.connectButton = $('#radio-connect');
    this.disconnectButton = $('#radio-disconnect');
    this.live = $('#radio-live');
    this.driveSwitch = $('#doppler-drive');
    this.saved = null;
    this.connected = false;
    this.status = null; // the mission status
    this.plan = null;
    this.planKey = '';
    this.modes = new Map(); // norad id -> operating modes
    this.offset = { passband_offset_hz: 0, tx_trim_hz: 0 };
    this.thresholds = readStoredThresholds();
    this.polling = false;
    this.lastDiscover = 0;
    this.lastMain = 0;
    this.lastSub = 0;
    this.peer = null;

    for (const select of [$('#radio-main-mode-set'), $('#radio-sub-mode-set')]) {
      replaceChildren(select, radioModes.map((m) => h('option', { value: m }, m)));
      select.addEventListener('change', () => {
        select.dataset.touched = 'true';
      });
    }
    replaceChildren(
      $('#radio-tone-choice'),
      h('option', { value: '' }, 'Off'),
      ctcssTones.map((t) => h('option', { value: String(t) }, tone(t))),
    );

    this.loop = new DopplerLoop({
      request: (cmd, args) => this.client.request(cmd, args),
      onUpdate: (snapshot) => this.onLoop(snapshot),
    });
    this.loop.setThresholds(this.thresholds);
    this.drive = new DriveChannel({
      onYield: () => this.yieldDrive(),
      onPeer: (peer) => {
        this.peer = peer;
        this.renderDoppler();
      },
      onApplying: () => this.holdForApply(),
      onApplied: () => {
        this.releaseApply?.();
        this.loop.resync();
      },
    });

    this.form.addEventListener('input', () => this.refreshDirty());
    this.form.addEventListener('change', () => this.refreshDirty());
    this.form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.saveConfig();
    });
    $('#radio-rescan').addEventListener('click', () => this.loadPorts(true));
    this.connectButton.addEventListener('click', () => this.connect());
    this.disconnectButton.addEventListener('click', () => this.disconnect());
    for (const row of this.panel.querySelectorAll('tr[data-vfo]')) {
      row.addEventListener('click', (ev) => {
        const button = ev.target.closest('button[data-act]');
        if (button) {
          this.tune(row.dataset.vfo, button.dataset.act);
        }
      });
      row.querySelector('input').addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') {
          ev.preventDefault();
          this.tune(row.dataset.vfo, 'freq');
        }
      });
    }
    $('#radio-tone-main').addEventListener('click', () => this.setTone('main'));
    $('#radio-tone-sub').addEventListener('click', () => this.setTone('sub'));
    $('#radio-apply').addEventListener('click', () => this.apply());
    this.driveSwitch.addEventListener('change', () => this.setDriving(this.driveSwitch.checked));
    $('#doppler-offsets').addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.setOffset();
    });
    $('#doppler-zero').addEventListener('click', () => this.setOffset({ passband_offset_hz: 0, tx_trim_hz: 0 }));
    for (const [id, key] of [['#doppler-th-ssb', 'ssb'], ['#doppler-th-fm', 'fm']]) {
      const input = $(id);
      input.value = String(this.thresholds[key]);
      input.addEventListener('change', () => this.setThreshold(input, key));
    }

    client.on('radio-ctcss-tone-changed', (hz) => {
      this.showTone(hz);
      // An operating mode applied in another browser: its frequencies are
      // not a turn of the dial.
      this.loop.resync();
    });
    client.on('radio-offset-changed', (offset) => this.showOffset(offset));
    client.on('user-satellites-changed', () => {
      this.modes.clear();
      this.refreshPlan();
    });
    bus.addEventListener('mission', (ev) => {
      this.status = ev.detail;
      this.refreshPlan();
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') {
        this.lastDiscover = 0;
        this.poll();
      }
    });
    window.addEventListener('pagehide', () => this.drive.release());
    setInterval(() => this.poll(), pollMs);
    // The driving tab's heartbeat, also while its loop waits or has stopped.
    startTicker(heartbeatMs, () => {
      if (this.drive.driving) {
        this.drive.publish(this.loop.snapshot);
      }
    });
    // A tab that drove before it was reloaded drives again.
    if (sessionStorage.getItem(driveKey) === '1') {
      this.driveSwitch.checked = true;
      this.drive.claim();
    }
    this.renderDoppler();
  }

  async load() {
    try {
      const [config, connected, toneHz, offset] = await Promise.all([
        this.client.request('get_radio_config'),
        this.client.request('radio_is_connected'),
        this.client.request('radio_get_ctcss_tone'),
        this.client.request('get_radio_offset'),
      ]);
      this.saved = config;
      this.fill(config);
      this.showTone(toneHz);
      this.showOffset(offset);
      this.setConnected(Boolean(connected));
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
    this.loadPorts(false);
  }

  async loadPorts(announce) {
    try {
      const ports = await this.client.request('list_radio_ports');
      replaceChildren(this.portList, ports.map((p) => h('option', { value: p })));
      if (announce) {
        showMessage(this.message, ports.length ? `Ports found: ${ports.join(', ')}` : 'No serial ports found; type the port name.', 'ok');
      }
    } catch (err) {
      if (announce) {
        showMessage(this.message, err.message, 'error');
      }
    }
  }

  // ---- settings and connection ----

  fill(config) {
    this.kind.value = config.kind;
    this.port.value = config.port;
    const baud = String(config.baud_rate);
    if (![...this.baud.options].some((o) => o.value === baud)) {
      this.baud.append(h('option', {}, baud));
    }
    this.baud.value = baud;
    this.civ.value = config.civ_address.toString(16).toUpperCase().padStart(2, '0');
    this.refreshDirty();
  }

  values() {
    return {
      kind: this.kind.value,
      port: this.port.value.trim(),
      baud_rate: Number(this.baud.value),
      civ_address: parseHex(this.civ.value),
    };
  }

  isDirty() {
    const v = this.values();
    return Boolean(this.saved) && Object.keys(v).some((k) => v[k] !== this.saved[k]);
  }

  refreshDirty() {
    this.dirtyNote.hidden = !this.isDirty();
    for (const node of this.form.querySelectorAll('[data-civ]')) {
      node.hidden = this.kind.value !== 'ic9700';
    }
  }

  async saveConfig() {
    const config = this.values();
    if (config.civ_address === null) {
      if (config.kind !== 'ic9700' && this.saved) {
        config.civ_address = this.saved.civ_address;
      } else {
        this.civ.setAttribute('aria-invalid', 'true');
        showMessage(this.message, 'CI-V address: two hexadecimal digits, A2 unless the radio\'s menu says otherwise.', 'error');
        return false;
      }
    }
    this.civ.setAttribute('aria-invalid', 'false');
    if (config.port === '') {
      showMessage(this.message, 'Choose or type the serial port first.', 'error');
      return false;
    }
    try {
      await this.client.request('set_radio_config', { config });
      this.saved = config;
      this.refreshDirty();
      showMessage(this.message, 'Radio settings saved; they take effect at the next connect.', 'ok');
      return true;
    } catch (err) {
      showMessage(this.message, err.message, 'error');
      return false;
    }
  }

  async connect() {
    if (this.isDirty() && !(await this.saveConfig())) {
      return;
    }
    this.connectButton.disabled = true;
    showMessage(this.message, `Connecting on ${this.saved?.port || 'the configured port'}…`, 'busy');
    try {
      await this.client.request('radio_connect');
      showMessage(this.message, '');
      this.setConnected(true);
      this.lastMain = 0;
      this.lastSub = 0;
      this.poll();
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    } finally {
      this.connectButton.disabled = false;
    }
  }

  async disconnect() {
    // The loop stops first, so nothing of it reaches a radio on its way out.
    this.loop.setWanted(false, 'disconnected');
    try {
      await this.client.request('radio_disconnect');
      showMessage(this.message, '');
      this.setConnected(false);
    } catch (err) {
      showMessage(this.message, err.message, 'error');
      this.updateWanted();
    }
  }

  get names() {
    return (kinds[this.saved?.kind] ?? kinds.ic9700).vfo;
  }

  setConnected(connected) {
    this.connected = connected;
    this.panel.dataset.connected = String(connected);
    this.connectButton.hidden = connected;
    this.disconnectButton.hidden = !connected;
    this.live.hidden = !connected;
    const kind = kinds[this.saved?.kind] ?? kinds.ic9700;
    this.link.textContent = connected ? `Connected · ${kind.name} · ${this.saved?.port ?? ''}` : 'Not connected';
    this.link.dataset.state = connected ? 'on' : 'off';
    for (const side of ['main', 'sub']) {
      $(`#radio-${side}-name`).textContent = kind.vfo[side];
      $(`#radio-${side}-set`).setAttribute('aria-label', `${kind.vfo[side]} frequency, MHz`);
      $(`#radio-${side}-mode-set`).setAttribute('aria-label', `${kind.vfo[side]} mode`);
    }
    $('#radio-tone-main').textContent = `On ${kind.vfo.main}`;
    $('#radio-tone-sub').textContent = `On ${kind.vfo.sub}`;
    $('#radio-apply').disabled = !connected || !this.plan;
    this.loop.setKind(this.saved?.kind ?? 'ic9700');
    if (!connected) {
      for (const id of ['#radio-main-freq', '#radio-main-mode', '#radio-sub-freq', '#radio-sub-mode']) {
        $(id).textContent = '–';
      }
      this.showPtt(null);
    }
    this.updateWanted();
    this.renderPlan();
  }

  // ---- readings ----

  // Once a second in a visible tab: what the radio holds (the loop's own
  // readings stand in for Main and PTT while it tracks), else now and then
  // whether another tab connected it.
  async poll() {
    if (this.polling || !this.client.isOpen || document.visibilityState !== 'visible') {
      return;
    }
    this.polling = true;
    this.renderDoppler();
    try {
      const now = Date.now();
      if (!this.connected) {
        if (now - this.lastDiscover >= discoverMs) {
          this.lastDiscover = now;
          if (await this.client.request('radio_is_connected')) {
            // Connected from another tab, perhaps with settings saved there.
            const config = await this.client.request('get_radio_config');
            if (!this.isDirty()) {
              this.saved = config;
              this.fill(config);
            }
            this.setConnected(true);
          }
        }
        return;
      }
      const loopReads = this.loop.running && this.loop.snapshot.state === 'tracking';
      const reads = [];
      if (!loopReads && now - this.lastMain >= mainEveryMs) {
        this.lastMain = now;
        reads.push(this.read('radio_get_frequency', '#radio-main-freq', fmtHz));
        reads.push(this.client.request('radio_get_ptt').then((ptt) => this.showPtt(ptt), (err) => this.readFailed(err, '#radio-ptt')));
      }
      if (now - this.lastSub >= subEveryMs) {
        this.lastSub = now;
        reads.push(this.read('radio_get_mode', '#radio-main-mode', (m) => this.showMode('main', m)));
        reads.push(this.read('radio_get_sub_frequency', '#radio-sub-freq', fmtHz));
        reads.push(this.read('radio_get_sub_mode', '#radio-sub-mode', (m) => this.showMode('sub', m)));
      }
      await Promise.all(reads);
    } catch {
      // the next poll tries again
    } finally {
      this.polling = false;
    }
  }

  async read(cmd, id, show) {
    try {
      const value = await this.client.request(cmd);
      const node = $(id);
      node.textContent = show(value);
      node.removeAttribute('title');
      node.dataset.fault = 'false';
    } catch (err) {
      this.readFailed(err, id);
    }
  }

  readFailed(err, id) {
    if (err.fromServer && err.message === 'not connected') {
      if (this.connected) {
        this.setConnected(false);
      }
      return;
    }
    const node = $(id);
    node.textContent = '?';
    node.title = err.message;
    node.dataset.fault = 'true';
  }

  readAgain() {
    this.lastMain = 0;
    this.lastSub = 0;
    this.poll();
  }

  // The mode read back, also as the choice beside it unless the operator
  // is choosing another.
  showMode(side, mode) {
    const select = $(`#radio-${side}-mode-set`);
    if (select.dataset.touched !== 'true' && document.activeElement !== select && radioModes.includes(mode)) {
      select.value = mode;
    }
    return String(mode);
  }

  showPtt(ptt) {
    const node = $('#radio-ptt');
    node.dataset.state = ptt === true ? 'tx' : ptt === false ? 'rx' : '';
    node.textContent = ptt === true ? 'TX' : ptt === false ? 'RX' : '–';
    node.removeAttribute('title');
  }

  showTone(hz) {
    $('#radio-tone').textContent = typeof hz === 'number' ? tone(hz) : 'off';
    const choice = $('#radio-tone-choice');
    if (typeof hz === 'number' && ![...choice.options].some((o) => Number(o.value) === hz && o.value !== '')) {
      choice.append(h('option', { value: String(hz) }, tone(hz)));
    }
  }

  // ---- tuning ----

  async tune(side, act) {
    const name = this.names[side];
    const sub = side === 'sub';
    let cmd;
    let args;
    let done;
    if (act === 'freq') {
      const input = $(`#radio-${side}-set`);
      const value = parseDecimal(input.value);
      if (value === null || value <= 0) {
        input.setAttribute('aria-invalid', 'true');
        showMessage(this.tuneMessage, `${name}: give the frequency in MHz.`, 'error');
        return;
      }
      input.setAttribute('aria-invalid', 'false');
      const freqHz = Math.round(value * 1e6);
      cmd = sub ? 'radio_set_sub_frequency' : 'radio_set_frequency';
      args = { freqHz };
      done = `${name} tuned to ${fmtHz(freqHz)} MHz.`;
      if (!sub && (this.loop.running || this.peer)) {
        done += ' The Doppler loop takes it as the passband offset.';
      }
    } else {
      const select = $(`#radio-${side}-mode-set`);
      const mode = select.value;
      select.dataset.touched = 'false';
      cmd = sub ? 'radio_set_sub_mode' : 'radio_set_mode';
      args = { mode };
      done = `${name} mode set to ${mode}.`;
    }
    try {
      await this.client.request(cmd, args);
      showMessage(this.tuneMessage, done, 'ok');
    } catch (err) {
      showMessage(this.tuneMessage, `${name}: ${err.message}`, 'error');
    }
    this.readAgain();
  }

  async setTone(side) {
    const value = $('#radio-tone-choice').value;
    const toneHz = value === '' ? null : Number(value);
    const name = this.names[side];
    try {
      await this.client.request(side === 'sub' ? 'radio_set_sub_ctcss_tone' : 'radio_set_ctcss_tone', { toneHz });
      showMessage(this.tuneMessage, toneHz === null ? `Tone off on ${name}.` : `Tone ${tone(toneHz)} on ${name}.`, 'ok');
      // The event shows the tone in every tab, this one included.
    } catch (err) {
      showMessage(this.tuneMessage, `${name}: ${err.message}`, 'error');
    }
  }

  // ---- the active target's operating mode ----

  async modesOf(noradId) {
    if (!this.modes.has(noradId)) {
      this.modes.set(noradId, await this.client.request('get_operating_modes', { noradId }));
    }
    return this.modes.get(noradId);
  }

  async refreshPlan() {
    const status = this.status;
    let plan = null;
    let problem = '';
    let om = null;
    if (!hasTarget(status)) {
      problem = 'No active target: pick a pass.';
    } else if (status.norad_id == null) {
      problem = 'The target has no NORAD number, so it has no operating modes.';
    } else {
      try {
        const modes = await this.modesOf(status.norad_id);
        if (this.status !== status) {
          return;
        }
        om = modes.find((m) => m.mode_name === status.mode) ?? (status.mode === noneSelected ? modes[0] : null);
        if (!om) {
          problem = modes.length
            ? `The target's mode "${status.mode}" is not among the satellite's operating modes.`
            : 'The satellite has no operating modes: there is nothing to put on the radio.';
        }
      } catch (err) {
        problem = err.message;
      }
    }
    const aos = hasTarget(status) ? parseTime(status.aos_time) : null;
    const los = hasTarget(status) ? parseTime(status.los_time) : null;
    const key = JSON.stringify([om, problem, +aos, +los]);
    if (key === this.planKey) {
      return;
    }
    this.planKey = key;
    if (om) {
      plan = planOf(om);
      if (plan.rxHz == null && plan.txHz == null) {
        problem = 'This operating mode gives no frequencies: there is nothing to tune.';
      }
    }
    this.plan = plan;
    const usable = plan && (plan.rxHz != null || plan.txHz != null) ? plan : null;
    this.loop.setTarget({ plan: usable, problem, aos, los });
    this.renderPlan(problem);
  }

  renderPlan(problem = this.planProblem) {
    this.planProblem = problem;
    const plan = this.plan;
    const slot = $('#radio-plan');
    $('#radio-mode-target').textContent = hasTarget(this.status) ? `${this.status.mission} · ${plan?.name || this.status.mode}` : 'no target';
    $('#radio-apply').disabled = !this.connected || !plan || (plan.rxHz == null && plan.txHz == null);
    if (!plan) {
      replaceChildren(slot, h('p', { class: 'empty' }, problem || 'No active target: pick a pass.'));
      return;
    }
    const side = (dir, hz, mode, label) => h('span', { class: `link ${dir}` },
      dir === 'down' ? '↓ ' : '↑ ',
      h('span', { class: 'freq' }, hz == null ? '–' : `${mhz(hz / 1e6)} MHz`), ' ',
      h('span', { class: 'mod' }, mode ?? (label ? `${label} (no radio mode)` : 'mode not given')));
    const names = this.names;
    replaceChildren(
      slot,
      h('div', { class: 'mode' },
        plan.rxHz != null || plan.rxLabel ? side('down', plan.rxHz, plan.rxMode, plan.rxLabel) : null,
        plan.txHz != null || plan.txLabel ? side('up', plan.txHz, plan.txMode, plan.txLabel) : null,
        plan.toneHz != null ? h('span', { class: 'badge tone', title: 'CTCSS tone on the uplink' }, tone(plan.toneHz)) : null,
        plan.invert ? h('span', { class: 'badge inv', title: 'inverting transponder: the uplink moves the other way' }, 'INV') : null),
      h('p', { class: 'hint plan-layout' }, this.describeLayout(plan, names)),
      plan.notes.length ? h('ul', { class: 'plan-notes' }, plan.notes.map((n) => h('li', {}, n))) : null,
    );
  }

  describeLayout(plan, names) {
    const layout = layoutOf(plan.rxHz, plan.txHz, this.saved?.kind ?? 'ic9700');
    if (layout === 'simplex') {
      return `Simplex on ${names.main}: retuned only while receiving.`;
    }
    if (layout === 'duplex') {
      return `Duplex on ${names.main} with the offset to the uplink: retuned only while receiving.`;
    }
    if (plan.rxHz != null && plan.txHz != null) {
      return `${names.main} receives, ${names.sub} transmits; the uplink is held while the radio transmits.`;
    }
    return plan.rxHz != null ? `${names.main} receives; no uplink.` : `${names.sub} transmits; no downlink.`;
  }

  // Puts the target's operating mode on the radio: its nominal frequencies,
  // corrected for Doppler when the station has figures, with the passband
  // offset back at 0.
  async apply() {
    const plan = this.plan;
    if (!plan) {
      return;
    }
    const button = $('#radio-apply');
    button.disabled = true;
    showMessage(this.applyMessage, `Applying ${plan.name}…`, 'busy');
    const job = async () => {
      let offset = this.offset;
      if (offset.passband_offset_hz !== 0) {
        offset = { ...offset, passband_offset_hz: 0 };
        await this.client.request('set_radio_offset', { passbandOffsetHz: 0, txTrimHz: offset.tx_trim_hz });
        this.showOffset(offset);
      }
      const nominals = dopplerNominals(plan, offset);
      const doppler = await this.client.request('get_target_doppler', nominals).catch(() => null);
      const corrected = Boolean(doppler);
      const rx = corrected && doppler.downlink_hz != null ? Math.round(doppler.downlink_hz) : nominals.downlinkNominalHz;
      const tx = corrected && doppler.uplink_hz != null ? Math.round(doppler.uplink_hz) : nominals.uplinkNominalHz;
      await this.client.request('radio_apply_operating_mode', {
        rxFreqHz: rx,
        rxMode: plan.rxMode,
        txFreqHz: tx,
        txMode: plan.txMode,
        txToneHz: plan.toneHz,
      });
      return { rx, tx, corrected };
    };
    try {
      if (!this.drive.driving) {
        this.drive.applying();
      }
      const { rx, tx, corrected } = this.drive.driving ? await this.loop.exclusive(job) : await job().finally(() => this.drive.applied());
      const names = this.names;
      const parts = [];
      if (rx != null) {
        parts.push(`${names.main} ${fmtHz(rx)} MHz${plan.rxMode ? ` ${plan.rxMode}` : ''}`);
      }
      if (tx != null && tx !== rx) {
        parts.push(`${names.sub} ${fmtHz(tx)} MHz${plan.txMode ? ` ${plan.txMode}` : ''}`);
      }
      if (plan.toneHz != null) {
        parts.push(`tone ${tone(plan.toneHz)}`);
      }
      const notes = plan.notes.filter((n) => /no radio mode/.test(n));
      showMessage(
        this.applyMessage,
        `Applied ${plan.name}: ${parts.join(', ')}${corrected ? ' (corrected for Doppler now)' : ' (nominal: no Doppler figures)'}.${notes.length ? ` ${notes.join(' ')}` : ''}`,
        notes.length ? 'warn' : 'ok',
      );
    } catch (err) {
      showMessage(this.applyMessage, err.message, 'error');
    } finally {
      button.disabled = !this.connected || !this.plan;
      this.readAgain();
    }
  }

  // Another tab applies an operating mode: no tick reads the radio half
  // way through (its frequencies would pass for a turn of the dial).
  holdForApply() {
    this.releaseApply?.();
    let release;
    const applied = new Promise((resolve) => {
      release = resolve;
    });
    const timer = setTimeout(release, applyHoldMs);
    this.releaseApply = () => {
      clearTimeout(timer);
      this.releaseApply = null;
      release();
    };
    this.loop.exclusive(() => applied);
  }

  // ---- Doppler ----

  setDriving(on) {
    if (on) {
      this.drive.claim();
      sessionStorage.setItem(driveKey, '1');
      showMessage(this.dopplerMessage, '');
    } else {
      this.drive.release();
      sessionStorage.removeItem(driveKey);
    }
    this.updateWanted();
    this.renderDoppler();
  }

  yieldDrive() {
    this.driveSwitch.checked = false;
    sessionStorage.removeItem(driveKey);
    this.updateWanted();
    showMessage(this.dopplerMessage, 'Another tab took over the Doppler loop; this one stopped.', 'warn');
  }

  updateWanted() {
    const driving = this.drive.driving;
    this.loop.setWanted(driving && this.connected, driving ? 'disconnected' : 'off');
    this.renderDoppler();
  }

  onLoop(snapshot) {
    if (!this.drive.driving) {
      this.renderDoppler();
      return;
    }
    this.drive.publish(snapshot);
    if (snapshot.state === 'tracking') {
      if (typeof snapshot.readHz === 'number') {
        $('#radio-main-freq').textContent = fmtHz(snapshot.radioRxHz ?? snapshot.readHz);
      }
      this.showPtt(snapshot.ptt);
      if (snapshot.turnedHz != null) {
        showMessage(
          this.dopplerMessage,
          `Dial turned ${signedHz(snapshot.turnedHz)}: passband offset now ${signedHz(snapshot.offset.passband_offset_hz)}.`,
          'ok',
        );
      }
    }
    if (snapshot.state === 'disconnected' && this.connected) {
      this.setConnected(false);
    }
    this.renderDoppler();
  }

  renderDoppler() {
    const driving = this.drive.driving;
    this.driveSwitch.checked = driving;
    const peer = !driving && this.peer && Date.now() - this.peer.seenAt < peerQuietMs ? this.peer : null;
    const snapshot = driving ? this.loop.snapshot : peer?.snapshot ?? null;
    const status = $('#doppler-status');
    const note = $('#doppler-drive-note');
    let text;
    let state;
    if (driving) {
      note.textContent = '(this tab retunes the radio; keep it open)';
      state = snapshot.state;
      text = this.describeLoop(snapshot);
    } else if (peer) {
      note.textContent = '(switch on to take over)';
      state = 'peer';
      text = `Driven by another tab. ${snapshot ? this.describeLoop(snapshot) : ''}`.trim();
    } else {
      note.textContent = '(one tab at a time)';
      state = 'off';
      text = this.peer
        ? 'The tab that drove Doppler has gone quiet. Switch on to drive it from here.'
        : 'No tab drives Doppler. Switch on to retune the radio during the pass.';
    }
    if (status.textContent !== text) {
      status.textContent = text;
    }
    status.dataset.state = state;
    this.panel.dataset.doppler = state;
    const show = snapshot && ['tracking', 'error'].includes(snapshot.state) ? snapshot : null;
    $('#doppler-range-rate').textContent = typeof show?.rangeRateKmS === 'number' ? `${show.rangeRateKmS.toFixed(3)} km/s` : '–';
    $('#doppler-down').textContent = show?.downlinkHz != null ? `${fmtHz(show.downlinkHz)} MHz (${signedHz(show.downlinkShiftHz)})` : '–';
    $('#doppler-up').textContent = show?.uplinkHz != null ? `${fmtHz(show.uplinkHz)} MHz (${signedHz(show.uplinkShiftHz)})` : '–';
    $('#doppler-retuned').textContent = show?.retunedAt ? `${duration(Date.now() - show.retunedAt)} ago` : '–';
  }

  describeLoop(snapshot) {
    switch (snapshot.state) {
      case 'tracking':
        return snapshot.ptt ? 'Tracking; transmitting: the uplink is held.' : 'Tracking.';
      case 'waiting':
        return snapshot.startsAt ? `Waiting: starts 2 min before AOS, in ${duration(snapshot.startsAt - Date.now())}.` : snapshot.text;
      case 'off':
        return 'Off.';
      default:
        return snapshot.text || snapshot.state;
    }
  }

  showOffset(offset) {
    this.offset = { passband_offset_hz: offset?.passband_offset_hz ?? 0, tx_trim_hz: offset?.tx_trim_hz ?? 0 };
    this.loop.setOffset(this.offset);
    $('#doppler-offset-now').textContent =
      `passband ${signedHz(this.offset.passband_offset_hz)}, trim ${signedHz(this.offset.tx_trim_hz)}`;
    for (const [id, key] of [['#doppler-passband', 'passband_offset_hz'], ['#doppler-trim', 'tx_trim_hz']]) {
      const input = $(id);
      if (document.activeElement !== input) {
        input.value = String(this.offset[key]);
        input.setAttribute('aria-invalid', 'false');
      }
    }
  }

  async setOffset(given) {
    let offset = given;
    if (!offset) {
      const pb = parseWholeHz($('#doppler-passband').value);
      const trim = parseWholeHz($('#doppler-trim').value);
      $('#doppler-passband').setAttribute('aria-invalid', String(pb === null));
      $('#doppler-trim').setAttribute('aria-invalid', String(trim === null));
      if (pb === null || trim === null) {
        showMessage(this.dopplerMessage, 'Offsets are whole hertz, with a sign when negative.', 'error');
        return;
      }
      offset = { passband_offset_hz: pb, tx_trim_hz: trim };
    }
    try {
      await this.client.request('set_radio_offset', { passbandOffsetHz: offset.passband_offset_hz, txTrimHz: offset.tx_trim_hz });
      this.showOffset(offset);
      showMessage(this.dopplerMessage, '');
    } catch (err) {
      showMessage(this.dopplerMessage, err.message, 'error');
    }
  }

  setThreshold(input, key) {
    const n = parseWholeHz(input.value);
    if (n === null || n < 1) {
      input.setAttribute('aria-invalid', 'true');
      showMessage(this.dopplerMessage, 'A threshold is a whole number of hertz, 1 or more.', 'error');
      return;
    }
    input.setAttribute('aria-invalid', 'false');
    this.thresholds = { ...this.thresholds, [key]: n };
    localStorage.setItem(thresholdsKey, JSON.stringify(this.thresholds));
    this.loop.setThresholds(this.thresholds);
    showMessage(this.dopplerMessage, '');
  }
}
