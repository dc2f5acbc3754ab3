// Remote-access switches. Only a browser on the station machine itself may
// change them; elsewhere the station refuses, and the switches then stay
// shown for information but disabled.

import { $, clearLoadError, showLoadError, showMessage } from './dom.js';

const localOnlyMessage =
  'this setting can only be changed from the Tarnwick window running on the station machine itself';

const switches = [
  { id: '#remote-view', get: 'get_remote_view_allowed', set: 'set_remote_view_allowed', event: 'remote-view-allowed-changed' },
  {
    id: '#remote-command',
    get: 'get_remote_command_allowed',
    set: 'set_remote_command_allowed',
    event: 'remote-command-allowed-changed',
  },
];

export class RemotePanel {
  constructor({ client }) {
    this.client = client;
    this.message = $('#remote-message');
    this.panel = $('#remote-panel');
    this.refused = false; // this browser is not local for the station
    this.switches = switches.map((s) => ({ ...s, input: $(s.id) }));
    for (const s of this.switches) {
      s.input.addEventListener('change', () => this.set(s));
      client.on(s.event, (value) => {
        s.input.checked = Boolean(value);
      });
    }
  }

  async load() {
    try {
      const values = await Promise.all(this.switches.map((s) => this.client.request(s.get)));
      this.switches.forEach((s, i) => {
        s.input.checked = Boolean(values[i]);
      });
      this.enable();
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
  }

  enable() {
    for (const s of this.switches) {
      s.input.disabled = this.refused;
    }
    this.panel.dataset.refused = String(this.refused);
  }

  async set(s) {
    const wanted = s.input.checked;
    s.input.disabled = true;
    try {
      await this.client.request(s.set, { allowed: wanted });
      showMessage(this.message, '');
    } catch (err) {
      s.input.checked = !wanted;
      // The station refuses these settings to every browser but its own.
      if (err.fromServer && err.message === localOnlyMessage) {
        this.refused = true;
      }
      showMessage(this.message, err.message, 'error');
    } finally {
      this.enable();
    }
  }
}
