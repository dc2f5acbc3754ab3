// The connection pill in the header and the offline state of the page.

import { $ } from './dom.js';
import { ConnectionState } from './ws_client.js';

export class ConnectionIndicator {
  constructor({ client }) {
    this.client = client;
    this.node = $('#conn');
    this.label = $('#conn-label');
    this.retry = $('#conn-retry');
    this.timer = null;
    this.retry.addEventListener('click', () => client.retryNow());
    client.onState((info) => this.show(info));
  }

  show(info) {
    clearInterval(this.timer);
    this.node.dataset.state = info.state;
    document.body.classList.toggle('offline', info.state !== ConnectionState.open);
    this.retry.hidden = info.state !== ConnectionState.waiting;
    if (info.state === ConnectionState.open) {
      this.label.textContent = 'Connected';
      this.node.title = `connected to ${info.url}`;
    } else if (info.state === ConnectionState.connecting) {
      this.label.textContent = info.attempt > 0 ? `Reconnecting (attempt ${info.attempt + 1})…` : 'Connecting…';
      this.node.title = `connecting to ${info.url}`;
    } else {
      const update = () => {
        const seconds = Math.max(0, Math.ceil((info.retryAt - Date.now()) / 1000));
        this.label.textContent = `Disconnected — retry in ${seconds} s`;
      };
      update();
      this.timer = setInterval(update, 250);
      this.node.title = `no connection to ${info.url}`;
    }
  }
}
