// The Doppler loop, which the station leaves to the interface (Parts 2.5 and
// 6.4): about once a second, while this tab drives and the target's pass is
// near, ask the station for the corrected frequencies of the target's
// operating mode (the operator's passband offset and transmit trim included)
// and retune the radio only when a corrected frequency has moved by more than
// a threshold (or will have by the next tick). A read-back frequency that the
// loop did not send is the operator's dial: it becomes the new passband
// offset instead of being tuned away again.
//
// The pure functions come first and know nothing of the page; DopplerLoop
// runs them against the station's commands; DriveChannel lets the tabs of one
// browser agree which of them drives.

export const radioModes = ['LSB', 'USB', 'AM', 'CW', 'RTTY', 'FM', 'CW-R', 'RTTY-R'];

// Catalogue labels are free text. Besides the radio modes themselves, a few
// name a signal that a radio receives in one of its modes: packet (AFSK),
// data under voice and slow-scan TV ride on FM, "SSB" on a satellite is
// upper sideband, BPSK telemetry is taken off the USB receiver. Everything
// else (GMSK, GFSK, FSK, QPSK, DVB-S, ...) needs a data modem or another
// receiver and has no radio mode.
const carriedModes = new Map([
  ['NFM', 'FM'],
  ['NBFM', 'FM'],
  ['FMN', 'FM'],
  ['FM-N', 'FM'],
  ['AFSK', 'FM'],
  ['APRS', 'FM'],
  ['PACKET', 'FM'],
  ['DUV', 'FM'],
  ['SSTV', 'FM'],
  ['SSB', 'USB'],
  ['BPSK', 'USB'],
  ['CWR', 'CW-R'],
  ['RTTYR', 'RTTY-R'],
]);

function lookUpLabel(key) {
  if (radioModes.includes(key)) {
    return key;
  }
  return carriedModes.get(key) ?? null;
}

// { mode, label, via }: mode is a radio mode or null; via is true when the
// label is not itself a radio mode but is received in one.
export function radioModeOf(label) {
  if (typeof label !== 'string' || label.trim() === '') {
    return { mode: null, label: null, via: false };
  }
  const key = label.trim().toUpperCase().replace(/\s+/g, ' ');
  let mode = lookUpLabel(key);
  if (!mode) {
    // "USB/CW", "FM voice": the first word decides when it names a mode.
    const first = key.split(/[\s/,+]/)[0];
    mode = first && first !== key ? lookUpLabel(first) : null;
  }
  return { mode, label: label.trim(), via: Boolean(mode) && mode !== key };
}

// Catalogue frequencies are MHz; the radio takes whole hertz.
export function mhzToHz(mhz) {
  if (typeof mhz !== 'number' || !Number.isFinite(mhz) || mhz <= 0) {
    return null;
  }
  return Math.round(mhz * 1e6);
}

// An operating mode of the catalogue as the radio takes it, with a plain
// sentence for each label that has no radio mode.
export function planOf(om) {
  const rx = radioModeOf(om?.rx_mode);
  const tx = radioModeOf(om?.tx_mode);
  const plan = {
    name: om?.mode_name ?? '',
    rxHz: mhzToHz(om?.rx_freq_mhz),
    txHz: mhzToHz(om?.tx_freq_mhz),
    rxMode: rx.mode,
    txMode: tx.mode,
    rxLabel: rx.label,
    txLabel: tx.label,
    toneHz: typeof om?.tx_tone_hz === 'number' && Number.isFinite(om.tx_tone_hz) ? om.tx_tone_hz : null,
    invert: Boolean(om?.invert),
    notes: [],
  };
  for (const [side, m] of [['Downlink', rx], ['Uplink', tx]]) {
    if (m.label && !m.mode) {
      plan.notes.push(`${side} mode "${m.label}" has no radio mode: the radio's mode is left as it is.`);
    } else if (m.via) {
      plan.notes.push(`${side} "${m.label}" is worked in ${m.mode}.`);
    }
  }
  if (plan.rxHz == null && plan.txHz == null) {
    plan.notes.push('This operating mode gives no frequencies: there is nothing to tune.');
  }
  return plan;
}

// The nominal frequencies to correct: the operator's passband offset moves
// the downlink, and the uplink with it, the other way on an inverting
// transponder; the transmit trim moves the uplink alone.
export function dopplerNominals(plan, offset = {}) {
  const pb = offset.passband_offset_hz ?? 0;
  const trim = offset.tx_trim_hz ?? 0;
  return {
    downlinkNominalHz: plan.rxHz == null ? null : plan.rxHz + pb,
    uplinkNominalHz: plan.txHz == null ? null : plan.txHz + (plan.invert ? -pb : pb) + trim,
  };
}

export const defaultThresholds = Object.freeze({ ssb: 10, fm: 100 });

// Hertz a corrected frequency may move before the radio is retuned: the FM
// (and AM) figure for those modes, the finer SSB/CW one for every other mode
// and for a label without a radio mode.
export function thresholdFor(mode, thresholds = defaultThresholds) {
  return mode === 'FM' || mode === 'AM' ? thresholds.fm : thresholds.ssb;
}

function bandOf(hz) {
  return hz < 300e6 ? 'vhf' : hz < 800e6 ? 'uhf' : '1.2g';
}

// How the radio holds the plan once applied: simplex when both
// frequencies are the same; duplex when they differ within one band of an
// IC-9700 (the TS-2000 works those split); satellite otherwise.
export function layoutOf(rxHz, txHz, kind = 'ic9700') {
  if (rxHz != null && txHz != null) {
    if (rxHz === txHz) {
      return 'simplex';
    }
    if (kind === 'ic9700' && bandOf(rxHz) === bandOf(txHz)) {
      return 'duplex';
    }
  }
  return 'satellite';
}

// A corrected frequency keeps moving between ticks. From its rate over the
// last tick: where it will be half a tick on (what the loop sends) and at
// the next tick (what it judges by). Retuning as soon as the next tick would
// find the radio off by more than the threshold, to the middle of the coming
// tick, keeps the radio within the threshold all the time while a frequency
// moves by less than the threshold per tick, and within half a tick's move
// when it moves faster. Without an earlier figure of the same nominal
// frequency, both are the frequency now.
export function lookAhead(nowHz, prevHz, dtMs, periodMs) {
  if (nowHz == null) {
    return { sendHz: null, nextHz: null };
  }
  const rate = prevHz != null && dtMs > 0 && dtMs < 3 * periodMs ? (nowHz - prevHz) / dtMs : 0;
  return { sendHz: Math.round(nowHz + (rate * periodMs) / 2), nextHz: Math.round(nowHz + rate * periodMs) };
}

// What radio_update_doppler should carry now, or null when no corrected
// frequency has moved (or will have moved by the next tick, rxNextHz and
// txNextHz) by more than its threshold since it was last sent. rxHz and txHz
// are what would be sent; sent: { rx, tx } last sent (null: never). While
// transmitting the radio keeps its uplink (and a simplex or duplex set-up
// altogether), so the loop does not ask for it.
export function retune({ rxHz, txHz, rxNextHz = rxHz, txNextHz = txHz, sent, thresholds, layout, transmitting }) {
  const moved = (now, next, before, limit) =>
    now != null && (before == null || Math.abs(now - before) > limit || Math.abs(next - before) > limit);
  const rxMoved = moved(rxHz, rxNextHz, sent.rx, thresholds.rx);
  const txMoved = moved(txHz, txNextHz, sent.tx, thresholds.tx);
  if (layout === 'simplex' || layout === 'duplex') {
    if (transmitting || rxHz == null || !(rxMoved || (layout === 'duplex' && txMoved))) {
      return null;
    }
    return layout === 'duplex' && txHz != null ? { rxFreqHz: rxHz, txFreqHz: txHz } : { rxFreqHz: rxHz };
  }
  const args = {};
  if (rxMoved) {
    args.rxFreqHz = rxHz;
  }
  if (txMoved && !transmitting) {
    args.txFreqHz = txHz;
  }
  return Object.keys(args).length ? args : null;
}

// Radios that round what they are sent may read back a few hertz off.
export const dialToleranceHz = 5;

// How far the operator turned the receive dial: the read-back minus what the
// loop last sent, or null when the read-back is what the loop sent or what
// was there before its last send (a send the radio did not take).
export function dialTurn(readHz, sent, tolerance = dialToleranceHz) {
  if (readHz == null || sent.rx == null) {
    return null;
  }
  const turn = readHz - sent.rx;
  if (Math.abs(turn) <= tolerance) {
    return null;
  }
  if (sent.before != null && Math.abs(readHz - sent.before) <= tolerance) {
    return null;
  }
  return turn;
}

// The passband offset after a dial turn on the downlink. The turn is in
// corrected hertz; the offset is nominal hertz (ratio = corrected/nominal).
export function offsetAfterTurn(offsetHz, turnHz, ratio = 1) {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return offsetHz + Math.round(turnHz / r);
}

// ---------------------------------------------------------------------------

// A tick once a second from a worker where there is one: the timers of a
// hidden tab are slowed to once a minute after a while, a worker's are not.
export function startTicker(ms, fn) {
  try {
    const worker = new Worker(new URL('./ticker_worker.js', import.meta.url));
    worker.onmessage = () => fn();
    worker.postMessage(ms);
    return () => worker.terminate();
  } catch {
    const timer = setInterval(fn, ms);
    return () => clearInterval(timer);
  }
}

export const leadMs = 120000;

const notConnected = 'not connected';

// Loop states, as snapshot.state:
//   idle        nothing to do (no target, no usable operating mode)
//   waiting     the pass is more than leadMs away
//   tracking    retuning
//   los         stopped at the target's LOS
//   disconnected stopped: the radio is not connected
//   error       the last tick failed; the next one tries again
export class DopplerLoop {
  constructor({ request, onUpdate = () => {}, now = () => Date.now(), ticker = startTicker, periodMs = 1000 }) {
    this.request = request;
    this.onUpdate = onUpdate;
    this.now = now;
    this.ticker = ticker;
    this.periodMs = periodMs;
    this.plan = null;
    this.planProblem = 'No active target.';
    this.aos = null;
    this.los = null;
    this.kind = 'ic9700';
    this.offset = { passband_offset_hz: 0, tx_trim_hz: 0 };
    this.thresholds = { ...defaultThresholds };
    this.wanted = false; // this tab drives and the radio is connected
    this.stopTicker = null;
    this.gen = 0; // bumped by every stop: a tick of an older generation sends nothing more
    this.busy = null; // the tick (or exclusive job) under way
    this.snapshot = { state: 'idle', text: this.planProblem };
    this.resync();
  }

  // Forget what was sent: the next tick sends every frequency and takes the
  // read-back as it is (after an operating mode was applied, or a restart).
  resync() {
    this.sent = { rx: null, tx: null, before: null };
    this.prev = null; // the last corrected figures, for their rate
    this.transmitting = false;
  }

  // plan: planOf(...) or null with problem saying why; aos, los: Date or null.
  setTarget({ plan, problem = '', aos = null, los = null }) {
    const changed = plan !== this.plan || +aos !== +this.aos || +los !== +this.los;
    this.plan = plan;
    this.planProblem = problem;
    this.aos = aos;
    this.los = los;
    if (changed) {
      this.resync();
      this.sync();
    }
  }

  setKind(kind) {
    this.kind = kind;
  }

  setOffset(offset) {
    this.offset = { passband_offset_hz: offset.passband_offset_hz ?? 0, tx_trim_hz: offset.tx_trim_hz ?? 0 };
  }

  setThresholds(thresholds) {
    this.thresholds = { ...this.thresholds, ...thresholds };
  }

  // Runs while wanted, until LOS; stops (sends nothing more) when not.
  setWanted(wanted, reason = 'off') {
    this.wanted = wanted;
    if (wanted) {
      this.sync();
    } else {
      this.halt(reason);
    }
  }

  get running() {
    return Boolean(this.stopTicker);
  }

  sync() {
    if (!this.wanted) {
      return;
    }
    if (!this.plan) {
      this.halt('idle', this.planProblem);
      return;
    }
    const los = this.los ? +this.los : null;
    if (los !== null && this.now() >= los) {
      this.halt('los');
      return;
    }
    if (!this.stopTicker) {
      this.gen += 1;
      this.resync();
      this.stopTicker = this.ticker(this.periodMs, () => this.tick());
      this.tick();
    }
  }

  halt(state, text) {
    if (this.stopTicker) {
      this.stopTicker();
      this.stopTicker = null;
    }
    this.gen += 1;
    const texts = {
      off: 'This tab does not drive Doppler.',
      los: 'Stopped at LOS.',
      disconnected: 'Stopped: the radio is not connected.',
    };
    this.report(state, text ?? texts[state] ?? '');
  }

  report(state, text, extra = {}) {
    this.snapshot = { ...this.snapshot, ...extra, state, text, at: this.now() };
    this.onUpdate(this.snapshot);
  }

  // Runs job with no tick in flight and none starting until it ends; the
  // loop forgets what it sent (the job tunes the radio itself).
  async exclusive(job) {
    while (this.busy) {
      await this.busy.catch(() => {});
    }
    const run = (async () => {
      try {
        return await job();
      } finally {
        this.resync();
      }
    })();
    this.busy = run;
    try {
      return await run;
    } finally {
      if (this.busy === run) {
        this.busy = null;
      }
    }
  }

  async tick() {
    if (!this.stopTicker || this.busy) {
      return;
    }
    const gen = this.gen;
    const run = this.step(gen).catch((err) => {
      if (gen !== this.gen) {
        return;
      }
      if (err?.fromServer && err.message === notConnected) {
        this.halt('disconnected');
      } else {
        this.report('error', err?.message ?? String(err));
      }
    });
    this.busy = run;
    try {
      await run;
    } finally {
      if (this.busy === run) {
        this.busy = null;
      }
    }
  }

  async step(gen) {
    const live = () => gen === this.gen;
    const plan = this.plan;
    const now = this.now();
    if (this.los && now >= +this.los) {
      this.halt('los');
      return;
    }
    if (this.aos && now < +this.aos - leadMs) {
      this.report('waiting', 'Waiting for the pass: the loop starts 2 min before AOS.', { startsAt: +this.aos - leadMs });
      return;
    }

    const [readHz, ptt] = await Promise.all([this.request('radio_get_frequency'), this.request('radio_get_ptt')]);
    if (!live()) {
      return;
    }
    const wasTransmitting = this.transmitting;
    this.transmitting = Boolean(ptt);
    if (wasTransmitting && !this.transmitting) {
      this.sent.tx = null; // the uplink stayed put while keyed
    }

    let turned = null;
    const turn = dialTurn(readHz, this.sent);
    if (turn !== null && plan.rxHz != null) {
      const ratio = this.snapshot.downlinkHz && this.snapshot.downlinkNominalHz
        ? this.snapshot.downlinkHz / this.snapshot.downlinkNominalHz
        : 1;
      const offset = { ...this.offset, passband_offset_hz: offsetAfterTurn(this.offset.passband_offset_hz, turn, ratio) };
      await this.request('set_radio_offset', { passbandOffsetHz: offset.passband_offset_hz, txTrimHz: offset.tx_trim_hz });
      if (!live()) {
        return;
      }
      this.offset = offset;
      turned = turn;
      this.sent.rx = readHz; // the radio is there now
      this.sent.before = null;
    } else if (this.sent.rx != null && readHz != null && Math.abs(readHz - this.sent.rx) > dialToleranceHz) {
      // The last send did not land (the radio was keyed): send again.
      this.sent.rx = readHz;
      this.sent.before = null;
    }

    const nominals = dopplerNominals(plan, this.offset);
    const doppler = await this.request('get_target_doppler', nominals);
    if (!live()) {
      return;
    }
    if (!doppler) {
      this.report('error', 'The station has no Doppler figures for the target (no element set for it?).', { readHz, ptt: this.transmitting });
      return;
    }
    const t = this.now();
    const prev = this.prev;
    const basis = prev && prev.down === nominals.downlinkNominalHz && prev.up === nominals.uplinkNominalHz ? prev : null;
    const rx = lookAhead(doppler.downlink_hz, basis?.rx, basis ? t - basis.t : 0, this.periodMs);
    const tx = lookAhead(doppler.uplink_hz, basis?.tx, basis ? t - basis.t : 0, this.periodMs);
    this.prev = { t, rx: doppler.downlink_hz, tx: doppler.uplink_hz, down: nominals.downlinkNominalHz, up: nominals.uplinkNominalHz };
    const rxHz = doppler.downlink_hz == null ? null : Math.round(doppler.downlink_hz);
    const txHz = doppler.uplink_hz == null ? null : Math.round(doppler.uplink_hz);
    const args = retune({
      rxHz: rx.sendHz,
      txHz: tx.sendHz,
      rxNextHz: rx.nextHz,
      txNextHz: tx.nextHz,
      sent: this.sent,
      thresholds: { rx: thresholdFor(plan.rxMode, this.thresholds), tx: thresholdFor(plan.txMode, this.thresholds) },
      layout: layoutOf(plan.rxHz, plan.txHz, this.kind),
      transmitting: this.transmitting,
    });
    const extra = {
      readHz,
      ptt: this.transmitting,
      rangeRateKmS: doppler.range_rate_km_s,
      downlinkNominalHz: nominals.downlinkNominalHz,
      uplinkNominalHz: nominals.uplinkNominalHz,
      downlinkHz: rxHz,
      uplinkHz: txHz,
      downlinkShiftHz: doppler.downlink_shift_hz,
      uplinkShiftHz: doppler.uplink_shift_hz,
      offset: { ...this.offset },
      turnedHz: turned,
      radioRxHz: readHz,
    };
    if (args) {
      await this.request('radio_update_doppler', args);
      if (!live()) {
        return;
      }
      if (args.rxFreqHz != null) {
        this.sent.before = this.sent.rx;
        this.sent.rx = args.rxFreqHz;
      }
      if (args.txFreqHz != null) {
        this.sent.tx = args.txFreqHz;
      }
      extra.retunedAt = this.now();
      extra.radioRxHz = this.sent.rx ?? readHz;
    }
    this.report('tracking', turned !== null ? `Dial turned ${turned > 0 ? '+' : ''}${turned} Hz: taken as the passband offset.` : '', extra);
  }
}

// ---------------------------------------------------------------------------

// The tabs of one browser agree through a broadcast channel which of them
// drives: a tab that starts driving says so with the time of its claim, and
// a driving tab that hears a later claim stops. The driving tab sends what
// its loop does, so the others can show it.
export class DriveChannel {
  constructor({ onYield = () => {}, onPeer = () => {}, onApplying = () => {}, onApplied = () => {}, name = 'tarnwick-doppler' } = {}) {
    this.tab = Math.random().toString(36).slice(2, 10);
    this.claimAt = 0;
    this.driving = false;
    this.peer = null; // { tab, at, snapshot, seenAt } of the driving tab, if another
    this.last = null;
    this.onYield = onYield;
    this.onPeer = onPeer;
    this.onApplying = onApplying;
    this.onApplied = onApplied;
    this.channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(name) : null;
    if (this.channel) {
      this.channel.onmessage = (ev) => this.receive(ev.data);
      this.post({ type: 'hello' });
    }
  }

  post(msg) {
    this.channel?.postMessage({ ...msg, tab: this.tab });
  }

  claim() {
    this.claimAt = Date.now();
    this.driving = true;
    this.peer = null;
    this.post({ type: 'claim', at: this.claimAt });
    this.onPeer(this.peer);
  }

  release() {
    if (this.driving) {
      this.driving = false;
      this.post({ type: 'release' });
    }
  }

  publish(snapshot) {
    this.last = snapshot;
    if (this.driving) {
      this.post({ type: 'state', at: this.claimAt, snapshot });
    }
  }

  // Another tab is about to tune the radio itself (an operating mode):
  // the driving tab holds its loop until applied() or a few seconds.
  applying() {
    this.post({ type: 'applying' });
  }

  applied() {
    this.post({ type: 'applied' });
  }

  later(msg) {
    return msg.at > this.claimAt || (msg.at === this.claimAt && msg.tab > this.tab);
  }

  receive(msg) {
    if (!msg || msg.tab === this.tab) {
      return;
    }
    switch (msg.type) {
      case 'claim':
      case 'state':
        if (this.driving) {
          if (!this.later(msg)) {
            return; // an older claim: that tab stops when it hears this one
          }
          this.driving = false;
          this.onYield(msg.tab);
        }
        this.peer = { tab: msg.tab, at: msg.at, snapshot: msg.snapshot ?? this.peer?.snapshot ?? null, seenAt: Date.now() };
        this.onPeer(this.peer);
        break;
      case 'release':
        if (this.peer?.tab === msg.tab) {
          this.peer = null;
          this.onPeer(null);
        }
        break;
      case 'hello':
        if (this.driving) {
          this.post({ type: 'state', at: this.claimAt, snapshot: this.last });
        }
        break;
      case 'applying':
        if (this.driving) {
          this.onApplying(msg.tab);
        }
        break;
      case 'applied':
        this.onApplied(msg.tab);
        break;
      default:
        break;
    }
  }

  close() {
    this.release();
    this.channel?.close();
  }
}
