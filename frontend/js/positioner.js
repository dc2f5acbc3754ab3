// The antenna positioner: its settings, the connection, the drive state with
// the E-STOP, live axis readings, manual moves, stow, and the track session
// of the active target.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';
import { parseDecimal } from './station.js';
import { hasTarget } from './target.js';

const driveNames = { enabled: 'Enabled', standby: 'Standby', disabled: 'Disabled' };
const pollMs = 1000;
// Another tab may connect the positioner; no event says so.
const discoverMs = 5000;
// What a buffered session says while it plays: "{count} buffered, next in {ms}ms".
const playbackPattern = /^(\d+) buffered, next in (-?\d+)ms$/;

// The playback figures of a buffered session's status message, or null.
export function parsePlayback(message) {
  const m = playbackPattern.exec(String(message ?? ''));
  return m ? { buffered: Number(m[1]), nextMs: Number(m[2]) } : null;
}

function typingIn(el) {
  return Boolean(el) && (el.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName));
}

function fmtDeg(d) {
  return `${d.toFixed(1)}°`;
}

export class PositionerPanel {
  constructor({ client }) {
    this.client = client;
    this.panel = $('#positioner-panel');
    this.form = $('#pos-config');
    this.kind = $('#pos-kind');
    this.port = $('#pos-port');
    this.portList = $('#pos-port-list');
    this.baud = $('#pos-baud');
    this.dirtyNote = $('#pos-dirty');
    this.message = $('#pos-message');
    this.moveMessage = $('#pos-move-message');
    this.link = $('#pos-link');
    this.connectButton = $('#pos-connect');
    this.disconnectButton = $('#pos-disconnect');
    this.live = $('#pos-live');
    this.bar = $('#drive-bar');
    this.readings = { az: $('#pos-az'), el: $('#pos-el') };
    this.trackStatus = $('#track-status');
    this.trackMessage = $('#track-message');
    this.trackTarget = $('#track-target');
    this.playback = $('#track-playback');
    this.firmware = $('#pos-firmware');
    this.saved = null;
    this.connected = false;
    this.caps = null;
    this.last = {}; // axis -> degrees
    this.stow = null; // a stow under way: { az, el, from }
    this.timer = null;
    this.polling = false;
    this.lastDiscover = 0;

    this.form.addEventListener('input', () => this.refreshDirty());
    this.form.addEventListener('change', () => this.refreshDirty());
    this.form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.saveConfig();
    });
    $('#pos-rescan').addEventListener('click', () => this.loadPorts(true));
    this.connectButton.addEventListener('click', () => this.connect());
    this.disconnectButton.addEventListener('click', () => this.disconnect());
    for (const input of document.querySelectorAll('input[name="drive"]')) {
      input.addEventListener('change', () => input.checked && this.setDrive(input.value));
    }
    $('#estop').addEventListener('click', () => this.estop());
    document.addEventListener('keydown', (ev) => {
      if ((ev.key === 'x' || ev.key === 'X') && !ev.ctrlKey && !ev.altKey && !ev.metaKey && !ev.repeat &&
          this.connected && !typingIn(ev.target)) {
        ev.preventDefault();
        this.estop();
      }
    });
    for (const row of this.panel.querySelectorAll('tr[data-axis]')) {
      row.addEventListener('click', (ev) => {
        const button = ev.target.closest('button[data-act]');
        if (button) {
          this.axisAction(row.dataset.axis, button.dataset.act, button);
        }
      });
      row.querySelector('input').addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') {
          ev.preventDefault();
          this.axisAction(row.dataset.axis, 'goto');
        }
      });
    }
    for (const button of this.panel.querySelectorAll('button[id^="pos-jogv-"]')) {
      button.addEventListener('click', () => this.setJogVelocity(button.dataset.axis));
    }
    $('#pos-firmware-read').addEventListener('click', () => this.readFirmware());
    $('#pos-stow').addEventListener('click', () => this.stowTo());
    $('#pos-stop-all').addEventListener('click', () => this.stopBoth());
    $('#track-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.startTrack();
    });
    $('#track-stop').addEventListener('click', () => this.stopTrack());

    client.on('drive-state-changed', (state) => this.showDrive(state));
    client.on('mission-status-changed', (status) => this.showTarget(status));
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') {
        this.lastDiscover = 0;
        this.tick();
      }
    });
    this.timer = setInterval(() => this.tick(), pollMs);
  }

  async load() {
    try {
      const [config, drive, connected, status] = await Promise.all([
        this.client.request('get_rotator_config'),
        this.client.request('get_drive_state'),
        this.client.request('positioner_is_connected'),
        this.client.request('get_mission_status'),
      ]);
      this.saved = config;
      this.fill(config);
      this.showDrive(drive);
      this.showTarget(status);
      await this.loadCaps();
      this.setConnected(Boolean(connected));
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
    this.loadPorts(false);
  }

  async loadPorts(announce) {
    try {
      const ports = await this.client.request('list_rotator_ports');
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

  async loadCaps() {
    this.caps = await this.client.request('rotator_capabilities');
    for (const node of this.panel.querySelectorAll('[data-cap]')) {
      node.hidden = !this.caps[node.dataset.cap];
    }
  }

  fill(config) {
    this.kind.value = config.kind;
    this.port.value = config.port;
    const baud = String(config.baud_rate);
    if (![...this.baud.options].some((o) => o.value === baud)) {
      this.baud.append(h('option', {}, baud));
    }
    this.baud.value = baud;
    this.refreshDirty();
  }

  values() {
    return { kind: this.kind.value, port: this.port.value.trim(), baud_rate: Number(this.baud.value) };
  }

  isDirty() {
    const v = this.values();
    return Boolean(this.saved) && Object.keys(v).some((k) => v[k] !== this.saved[k]);
  }

  refreshDirty() {
    this.dirtyNote.hidden = !this.isDirty();
    for (const node of this.form.querySelectorAll('[data-serial]')) {
      node.hidden = this.kind.value !== 'g5500';
    }
  }

  async saveConfig() {
    const config = this.values();
    if (config.kind === 'g5500' && config.port === '') {
      showMessage(this.message, 'Choose or type the serial port first.', 'error');
      return false;
    }
    try {
      await this.client.request('set_rotator_config', { config });
      this.saved = config;
      this.refreshDirty();
      await this.loadCaps();
      showMessage(this.message, 'Positioner settings saved; they take effect at the next connect.', 'ok');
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
    const where = this.saved.kind === 'g5500' ? ` on ${this.saved.port}` : '';
    showMessage(this.message, `Connecting${where}…`, 'busy');
    try {
      await this.client.request('positioner_connect');
      showMessage(this.message, '');
      this.setConnected(true);
      this.tick();
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    } finally {
      this.connectButton.disabled = false;
    }
  }

  async disconnect() {
    try {
      await this.client.request('positioner_disconnect');
      showMessage(this.message, '');
      this.setConnected(false);
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    }
  }

  setConnected(connected) {
    const was = this.connected;
    this.connected = connected;
    this.panel.dataset.connected = String(connected);
    this.connectButton.hidden = connected;
    this.disconnectButton.hidden = !connected;
    this.live.hidden = !connected;
    this.bar.hidden = !connected;
    document.body.classList.toggle('has-drive-bar', connected);
    this.link.textContent = connected ? `Connected${this.saved?.kind === 'g5500' ? ` · ${this.saved.port}` : ''}` : 'Not connected';
    this.link.dataset.state = connected ? 'on' : 'off';
    if (!connected) {
      this.readings.az.textContent = '–';
      this.readings.el.textContent = '–';
      $('#drive-bar-pos').textContent = '';
      this.last = {};
      this.firmware.textContent = '–';
      this.showPlayback(null);
    } else if (!was) {
      this.readFirmware();
    }
  }

  // Only the kinds with their own controls have firmware to ask; the
  // capability record has no field of its own for it.
  async readFirmware() {
    if (!this.caps?.has_enable) {
      return;
    }
    try {
      this.firmware.textContent = await this.client.request('positioner_firmware_version');
    } catch (err) {
      this.firmware.textContent = '?';
      showMessage(this.moveMessage, `Firmware version: ${err.message}`, 'error');
    }
  }

  showDrive(state) {
    const name = driveNames[state] || String(state);
    for (const node of [$('#drive-state'), $('#drive-bar-state')]) {
      node.textContent = name;
      node.dataset.state = state;
    }
    for (const input of document.querySelectorAll('input[name="drive"]')) {
      input.checked = input.value === state;
    }
    if (state !== 'disabled' && this.moveMessage.dataset.kind === 'warn') {
      showMessage(this.moveMessage, '');
    }
  }

  async setDrive(state) {
    try {
      await this.client.request('set_drive_state', { driveState: state });
      // The event shows it in every tab, this one included.
    } catch (err) {
      showMessage(this.moveMessage, err.message, 'error');
    }
  }

  async estop() {
    try {
      await this.client.request('set_drive_state', { driveState: 'disabled' });
      this.stow = null;
      showMessage(this.moveMessage, 'E-STOP: both axes stopped, drive Disabled.', 'warn');
    } catch (err) {
      showMessage(this.moveMessage, err.message, 'error');
    }
  }

  showTarget(status) {
    this.target = hasTarget(status) ? status : null;
    this.trackTarget.textContent = this.target ? `for ${status.mission}` : 'no target — pick a pass';
    $('#track-start').disabled = !this.target;
  }

  // Once a second in a visible tab: the axes and the track session while
  // connected, otherwise now and then whether another tab connected.
  async tick() {
    if (this.polling || !this.client.isOpen || document.visibilityState !== 'visible') {
      return;
    }
    this.polling = true;
    try {
      if (this.connected) {
        await Promise.all([this.readAxes(), this.readTrack()]);
      } else if (Date.now() - this.lastDiscover >= discoverMs) {
        this.lastDiscover = Date.now();
        if (await this.client.request('positioner_is_connected')) {
          this.setConnected(true);
        }
      }
    } catch {
      // the next tick tries again
    } finally {
      this.polling = false;
    }
  }

  async readAxes() {
    try {
      const [az, el] = await Promise.all(
        ['az', 'el'].map((axis) => this.client.request('positioner_status', { axis })),
      );
      this.last = { az: az.degrees, el: el.degrees };
      this.readings.az.textContent = fmtDeg(az.degrees);
      this.readings.el.textContent = fmtDeg(el.degrees);
      $('#drive-bar-pos').textContent = `Az ${fmtDeg(az.degrees)} · El ${fmtDeg(el.degrees)}`;
      this.showStowProgress();
    } catch (err) {
      if (err.fromServer && err.message === 'not connected') {
        this.setConnected(false);
      } else {
        this.readings.az.textContent = '?';
        this.readings.el.textContent = '?';
        $('#drive-bar-pos').textContent = err.message;
      }
    }
  }

  async readTrack() {
    const status = await this.client.request('get_track_session_status');
    if (!status) {
      this.trackStatus.textContent = 'No track session.';
      this.trackStatus.dataset.state = '';
      this.showPlayback(null);
      return;
    }
    this.trackStatus.textContent =
      `${status.satellite_name}: ${status.state} — ${status.message}${status.flip ? ' (flip mode)' : ''}`;
    this.trackStatus.dataset.state = status.state;
    this.showPlayback(this.caps?.buffered_tracking ? parsePlayback(status.message) : null);
  }

  // The positioner's own track buffer while it plays: points still to go
  // and the time to the next one.
  showPlayback(playback) {
    this.playback.hidden = !playback;
    if (playback) {
      $('#track-buffered').textContent = String(playback.buffered);
      $('#track-next').textContent = `${(playback.nextMs / 1000).toFixed(1)} s`;
    }
  }

  async axisAction(axis, act, button) {
    const input = $(`#pos-goto-${axis}`);
    const label = axis === 'az' ? 'Azimuth' : 'Elevation';
    let cmd;
    let args = { axis };
    if (act === 'goto' || act === 'home') {
      const degrees = parseDecimal(input.value);
      if (degrees === null) {
        input.setAttribute('aria-invalid', 'true');
        showMessage(this.moveMessage, `${label}: give the angle in degrees.`, 'error');
        return;
      }
      input.setAttribute('aria-invalid', 'false');
      cmd = act === 'goto' ? 'positioner_goto' : 'positioner_home';
      args = { axis, degrees };
    } else if (act === 'jog') {
      await this.jog(axis, Number(button.dataset.sign));
      return;
    } else {
      cmd = { stop: 'positioner_stop', enable: 'positioner_enable', disable: 'positioner_disable' }[act];
    }
    await this.send(cmd, args, `${label}: `);
  }

  async send(cmd, args, prefix = '') {
    try {
      const reply = await this.client.request(cmd, args);
      showMessage(this.moveMessage, `${prefix}${cmd.replace('positioner_', '')} sent${reply ? ` (${reply})` : ''}.`, 'ok');
      this.tick();
      return true;
    } catch (err) {
      showMessage(this.moveMessage, `${prefix}${err.message}`, 'error');
      return false;
    }
  }

  // The axis's jog velocity field, in degrees per second, or null with the
  // field marked.
  jogVelocity(axis) {
    const input = $(`#pos-jogv-${axis}`);
    const rate = parseDecimal(input.value);
    const ok = rate !== null && rate > 0;
    input.setAttribute('aria-invalid', String(!ok));
    if (!ok) {
      showMessage(this.moveMessage, `${axis === 'az' ? 'Azimuth' : 'Elevation'}: give the jog velocity in degrees per second.`, 'error');
    }
    return ok ? rate : null;
  }

  async jog(axis, sign) {
    const rate = this.jogVelocity(axis);
    if (rate !== null) {
      await this.send('positioner_jog', { axis, degrees: sign * rate }, `${axis === 'az' ? 'Azimuth' : 'Elevation'}: `);
    }
  }

  async setJogVelocity(axis) {
    const rate = this.jogVelocity(axis);
    if (rate !== null) {
      await this.send('positioner_set_jog_velocity', { axis, degPerS: rate }, `${axis === 'az' ? 'Azimuth' : 'Elevation'}: `);
    }
  }

  async stopBoth() {
    this.stow = null;
    for (const axis of ['az', 'el']) {
      await this.send('positioner_stop', { axis });
    }
  }

  async stowTo() {
    const az = parseDecimal($('#pos-stow-az').value);
    const el = parseDecimal($('#pos-stow-el').value);
    if (az === null || el === null) {
      showMessage(this.moveMessage, 'Stow: give both angles in degrees.', 'error');
      return;
    }
    const stow = { az, el, from: { ...this.last } };
    this.stow = stow;
    $('#pos-stow').disabled = true;
    $('#pos-stow-progress').hidden = false;
    showMessage(this.moveMessage, '');
    this.showStowProgress();
    try {
      await this.client.request('positioner_stow', { azDeg: az, elDeg: el });
      showMessage(this.moveMessage, `Stowed at az ${fmtDeg(az)} el ${fmtDeg(el)}.`, 'ok');
    } catch (err) {
      showMessage(this.moveMessage, `Stow: ${err.message}`, 'error');
    } finally {
      if (this.stow === stow) {
        this.stow = null;
      }
      $('#pos-stow').disabled = false;
      $('#pos-stow-progress').hidden = true;
    }
  }

  showStowProgress() {
    if (!this.stow) {
      return;
    }
    const { az, el, from } = this.stow;
    const dist = (p) => Math.max(Math.abs((p.az ?? az) - az), Math.abs((p.el ?? el) - el));
    const total = dist(from);
    const left = dist(this.last);
    const done = total > 0 ? Math.min(1, Math.max(0, 1 - left / total)) : 1;
    $('#pos-stow-bar').style.width = `${Math.round(done * 100)}%`;
    const now = this.last.az === undefined ? '' : ` — now az ${fmtDeg(this.last.az)} el ${fmtDeg(this.last.el)}`;
    $('#pos-stow-label').textContent = `Stowing to az ${fmtDeg(az)} el ${fmtDeg(el)}${now}`;
  }

  async startTrack() {
    const lead = Number($('#track-lead').value);
    const step = Number($('#track-step').value);
    if (!Number.isInteger(lead) || !Number.isInteger(step)) {
      showMessage(this.trackMessage, 'Lead and step are whole seconds.', 'error');
      return;
    }
    const stowing = $('#track-stow').checked;
    const az = parseDecimal($('#pos-stow-az').value);
    const el = parseDecimal($('#pos-stow-el').value);
    const args = {
      prePassLeadSeconds: lead,
      trackStepSeconds: step,
      stowAzDeg: stowing ? az : null,
      stowElDeg: stowing ? el : null,
    };
    try {
      await this.client.request('start_track_session', args);
      showMessage(this.trackMessage, '');
      await this.readTrack();
    } catch (err) {
      showMessage(this.trackMessage, err.message, 'error');
    }
  }

  async stopTrack() {
    try {
      await this.client.request('stop_track_session');
      showMessage(this.trackMessage, 'Track session stopped.', 'ok');
      await this.readTrack();
    } catch (err) {
      showMessage(this.trackMessage, err.message, 'error');
    }
  }
}
