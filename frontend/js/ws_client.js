// The station's WebSocket protocol: one promise per request matched by id,
// listeners for unsolicited events, and reconnection with backoff.
//
// The server answers requests concurrently and in any order, sends nothing on
// connect and keeps nothing per connection, so after every (re)connect the
// interface asks again for everything it shows.

export const ConnectionState = Object.freeze({
  connecting: 'connecting',
  open: 'open',
  waiting: 'waiting', // closed, a reconnect is scheduled
});

export class RequestError extends Error {
  // fromServer: the text is the station's own message, to be shown as sent.
  constructor(message, { fromServer = false, cmd = '' } = {}) {
    super(message);
    this.name = 'RequestError';
    this.fromServer = fromServer;
    this.cmd = cmd;
  }
}

export function defaultStationUrl(loc = window.location) {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/ws`;
}

export class StationClient {
  constructor(url, { minDelayMs = 500, maxDelayMs = 10000, WebSocketImpl = WebSocket } = {}) {
    this.url = url;
    this.minDelayMs = minDelayMs;
    this.maxDelayMs = maxDelayMs;
    this.WebSocketImpl = WebSocketImpl;
    this.socket = null;
    this.state = ConnectionState.waiting;
    this.attempt = 0; // failed attempts since the last open connection
    this.retryAt = 0; // epoch ms of the next attempt while waiting
    this.retryTimer = null;
    this.nextId = 1;
    this.idPrefix = Math.random().toString(36).slice(2, 8);
    this.pending = new Map(); // id -> { resolve, reject, cmd }
    this.eventListeners = new Map(); // event name -> Set(fn)
    this.stateListeners = new Set();
    this.openListeners = new Set();
    this.stopped = true;
  }

  start() {
    this.stopped = false;
    this.connect();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.retryTimer);
    if (this.socket) {
      this.socket.close();
    }
  }

  // Reconnect now instead of waiting for the scheduled attempt.
  retryNow() {
    if (this.state !== ConnectionState.waiting || this.stopped) {
      return;
    }
    clearTimeout(this.retryTimer);
    this.connect();
  }

  get isOpen() {
    return this.state === ConnectionState.open;
  }

  request(cmd, args) {
    if (!this.isOpen) {
      return Promise.reject(new RequestError('not connected to the station server', { cmd }));
    }
    const id = `${this.idPrefix}-${this.nextId++}`;
    const message = args === undefined ? { id, cmd } : { id, cmd, args };
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, cmd });
      try {
        this.socket.send(JSON.stringify(message));
      } catch (err) {
        this.pending.delete(id);
        reject(new RequestError(`sending ${cmd} failed: ${err.message}`, { cmd }));
      }
    });
  }

  // Returns a function that removes the listener.
  on(event, fn) {
    if (!this.eventListeners.has(event)) {
      this.eventListeners.set(event, new Set());
    }
    this.eventListeners.get(event).add(fn);
    return () => this.eventListeners.get(event).delete(fn);
  }

  onState(fn) {
    this.stateListeners.add(fn);
    fn(this.describeState());
    return () => this.stateListeners.delete(fn);
  }

  // Called after every successful (re)connect.
  onOpen(fn) {
    this.openListeners.add(fn);
    if (this.isOpen) {
      fn();
    }
    return () => this.openListeners.delete(fn);
  }

  describeState() {
    return { state: this.state, attempt: this.attempt, retryAt: this.retryAt, url: this.url };
  }

  setState(state) {
    this.state = state;
    const info = this.describeState();
    for (const fn of this.stateListeners) {
      fn(info);
    }
  }

  connect() {
    if (this.stopped) {
      return;
    }
    this.setState(ConnectionState.connecting);
    let socket;
    try {
      socket = new this.WebSocketImpl(this.url);
    } catch (err) {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.addEventListener('open', () => {
      if (this.socket !== socket) {
        return;
      }
      this.attempt = 0;
      this.retryAt = 0;
      this.setState(ConnectionState.open);
      for (const fn of this.openListeners) {
        fn();
      }
    });
    socket.addEventListener('message', (ev) => {
      if (this.socket === socket) {
        this.handleFrame(ev.data);
      }
    });
    socket.addEventListener('close', () => {
      if (this.socket !== socket) {
        return;
      }
      this.socket = null;
      this.failPending('connection to the station server was lost before it answered');
      this.scheduleReconnect();
    });
  }

  scheduleReconnect() {
    if (this.stopped) {
      this.setState(ConnectionState.waiting);
      return;
    }
    // Exponential backoff with jitter, so several tabs do not reconnect in step.
    const base = Math.min(this.maxDelayMs, this.minDelayMs * 2 ** this.attempt);
    const delay = Math.round(base * (0.75 + Math.random() * 0.5));
    this.attempt += 1;
    this.retryAt = Date.now() + delay;
    this.setState(ConnectionState.waiting);
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.connect(), delay);
  }

  failPending(message) {
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) {
      p.reject(new RequestError(message, { cmd: p.cmd }));
    }
  }

  handleFrame(data) {
    if (typeof data !== 'string') {
      return;
    }
    let msg;
    try {
      msg = JSON.parse(data);
    } catch {
      console.warn('station sent a frame that is not JSON', data);
      return;
    }
    if (msg === null || typeof msg !== 'object') {
      return;
    }
    if (typeof msg.event === 'string') {
      const listeners = this.eventListeners.get(msg.event);
      if (listeners) {
        for (const fn of [...listeners]) {
          try {
            fn(msg.payload);
          } catch (err) {
            console.error(`listener of ${msg.event} failed`, err);
          }
        }
      }
      return;
    }
    if (typeof msg.id !== 'string' || !this.pending.has(msg.id)) {
      return;
    }
    const p = this.pending.get(msg.id);
    this.pending.delete(msg.id);
    if (msg.ok === true) {
      p.resolve(msg.result === undefined ? null : msg.result);
    } else {
      const text = typeof msg.error === 'string' ? msg.error : JSON.stringify(msg.error);
      p.reject(new RequestError(text, { fromServer: true, cmd: p.cmd }));
    }
  }
}
