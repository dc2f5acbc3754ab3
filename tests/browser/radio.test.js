// The radio panel and the browser's Doppler loop against the real server and
// the simulated IC-9700, on a synthetic pass that is under way: the radio's
// Main follows the corrected downlink, Sub is left alone while the radio
// transmits, a turn of the dial becomes the passband offset, one tab drives,
// and the loop stops at LOS and when the radio goes.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  artifactsDir,
  command,
  openControlPage,
  openInterface,
  passUnderWay,
  startRig,
  textIs,
  until,
} from './harness.js';

const require = createRequire(import.meta.url);

const noradId = 99901;
const station = { name: 'Equator Test', lat: '0', lon: '10', alt: '0' };
const linear = { rx: 145_950_000, tx: 435_650_000 };
const ssbThreshold = 10;

const testSatellite = {
  name: 'TARNWICK TEST SAT',
  norad_id: noradId,
  notes: 'synthetic, for the radio panel test',
  modes: [
    {
      mode_name: 'V/U linear',
      rx_freq_mhz: 145.95,
      rx_mode: 'USB',
      tx_freq_mhz: 435.65,
      tx_mode: 'LSB',
      tx_tone_hz: null,
      invert: true,
      notes: null,
    },
    {
      mode_name: 'FM voice',
      rx_freq_mhz: 145.88,
      rx_mode: 'FM',
      tx_freq_mhz: 435.14,
      tx_mode: 'FM',
      tx_tone_hz: 67.0,
      invert: false,
      notes: null,
    },
    {
      mode_name: 'Telemetry',
      rx_freq_mhz: 145.84,
      rx_mode: 'GMSK',
      tx_freq_mhz: null,
      tx_mode: null,
      tx_tone_hz: null,
      invert: false,
      notes: null,
    },
  ],
};

// About 17° of arc south of the station and rising, with its highest point
// (about 37°) some four minutes away and LOS about eleven minutes away.
const syntheticElements = () =>
  passUnderWay({ name: testSatellite.name, noradId, objectId: '2099-001A', stationLonDeg: Number(station.lon) });

let rig;
let server;
let sim;
let ts2000;
let browser;

before(async () => {
  rig = await startRig({ elements: () => [syntheticElements()], ic9700: [], ts2000: [] });
  ({ server, browser, ic9700: sim, ts2000 } = rig);
});

after(() => rig?.stop());

// The drive switch, clicked as the operator clicks it (on its label).
async function setDriving(page, on) {
  if ((await page.isChecked('#doppler-drive')) !== on) {
    await page.locator('label.switch', { has: page.locator('#doppler-drive') }).click();
  }
  await until(async () => (await page.isChecked('#doppler-drive')) === on, `the drive switch ${on ? 'on' : 'off'}`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sent = (page, cmd) => page.traffic.requests.filter((r) => r.cmd === cmd);

// What the radio panel shows and what the station answered to the connection
// commands: told when a connection does not come up.
async function radioState(page) {
  const answers = page.traffic.requests
    .filter((r) => /^(set_radio_config|radio_connect)$/.test(r.cmd))
    .map((r) => ({ cmd: r.cmd, answer: page.traffic.answers.find((x) => x.id === r.id) ?? 'none yet' }));
  return JSON.stringify({
    link: await page.textContent('#radio-link'),
    message: await page.textContent('#radio-message'),
    answers,
  });
}

// The corrected frequencies the station answers now, and how fast they move.
async function corrected(ctl, offsetHz = 0) {
  const args = { downlinkNominalHz: linear.rx + offsetHz, uplinkNominalHz: linear.tx - offsetHz };
  const first = await command(ctl, 'get_target_doppler', args);
  assert.ok(first, 'the station has Doppler figures for the target');
  return first;
}

// Hertz per second of both corrected frequencies, measured over a second.
async function rates(ctl) {
  const t0 = Date.now();
  const a = await corrected(ctl);
  await sleep(1000);
  const b = await corrected(ctl);
  const dt = (Date.now() - t0) / 1000;
  return { down: Math.abs(b.downlink_hz - a.downlink_hz) / dt, up: Math.abs(b.uplink_hz - a.uplink_hz) / dt };
}

// Counts the CI-V set-frequency frames (command 05) the station sent while
// Sub was selected and while Main was.
function tunings(frames) {
  let sub = false;
  const counts = { main: 0, sub: 0 };
  for (const f of frames) {
    const bytes = f.split(' ');
    if (bytes[2] !== 'A2') {
      continue;
    }
    if (bytes[4] === '07' && (bytes[5] === 'D0' || bytes[5] === 'D1')) {
      sub = bytes[5] === 'D1';
    } else if (bytes[4] === '05') {
      counts[sub ? 'sub' : 'main'] += 1;
    }
  }
  return counts;
}

test('the loop logic: labels, units, offsets, thresholds, the dial, PTT and LOS', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  const result = await page.evaluate(async () => {
    const m = await import('/js/doppler_loop.js');
    const out = {};
    out.labels = ['FM', 'usb', 'CW', 'AFSK', 'BPSK', 'DUV', 'GMSK', 'GMSK USP', 'USB/CW', 'DVB-S2', '', null].map(
      (l) => m.radioModeOf(l).mode,
    );
    out.hz = [145.95, 435.65, 1268.5, 145.8125, 10368.1, null, Number.NaN, -1].map(m.mhzToHz);
    out.gmsk = m.planOf({ mode_name: 'Telemetry', rx_freq_mhz: 145.84, rx_mode: 'GMSK' }).notes;
    out.afsk = m.planOf({ mode_name: 'APRS', rx_freq_mhz: 145.825, rx_mode: 'AFSK', tx_freq_mhz: 145.825, tx_mode: 'AFSK' });
    const inv = { rxHz: 145950000, txHz: 435650000, invert: true };
    out.inverting = m.dopplerNominals(inv, { passband_offset_hz: 2500, tx_trim_hz: 100 });
    out.upright = m.dopplerNominals({ ...inv, invert: false }, { passband_offset_hz: 2500, tx_trim_hz: 100 });
    out.thresholds = [m.thresholdFor('FM'), m.thresholdFor('USB'), m.thresholdFor(null), m.thresholdFor('AM', { ssb: 5, fm: 250 })];
    out.layouts = [
      m.layoutOf(145800000, 145800000),
      m.layoutOf(435000000, 437000000),
      m.layoutOf(435800000, 145900000),
      m.layoutOf(435000000, 437000000, 'ts2000'),
      m.layoutOf(435800000, null),
    ];
    const th = { rx: 10, tx: 10 };
    const sat = (rxHz, txHz, transmitting = false) =>
      m.retune({ rxHz, txHz, sent: { rx: 1000, tx: 2000 }, thresholds: th, layout: 'satellite', transmitting });
    out.retune = [
      sat(1010, 2010),
      sat(1011, 2000),
      sat(1000, 1989),
      sat(1011, 1989, true),
      m.retune({ rxHz: 1011, txHz: 2000, sent: { rx: 1000, tx: 2000 }, thresholds: th, layout: 'simplex', transmitting: true }),
      m.retune({ rxHz: 1000, txHz: 2011, sent: { rx: 1000, tx: 2000 }, thresholds: th, layout: 'duplex', transmitting: false }),
      m.retune({ rxHz: 1000, txHz: 2000, sent: { rx: null, tx: null }, thresholds: th, layout: 'satellite', transmitting: false }),
      // 5 Hz off now, 11 Hz by the next tick: retuned now.
      m.retune({ rxHz: 1005, rxNextHz: 1011, txHz: 2000, sent: { rx: 1000, tx: 2000 }, thresholds: th, layout: 'satellite', transmitting: false }),
    ];
    out.ahead = [m.lookAhead(1000, 980, 1000, 1000), m.lookAhead(1000, null, 0, 1000), m.lookAhead(1000, 980, 5000, 1000), m.lookAhead(null, 980, 1000, 1000)];
    out.turns = [
      m.dialTurn(1000, { rx: 1000 }),
      m.dialTurn(1004, { rx: 1000 }),
      m.dialTurn(3500, { rx: 1000 }),
      m.dialTurn(900, { rx: 1000, before: 900 }),
      m.dialTurn(3500, { rx: null }),
    ];
    out.offset = m.offsetAfterTurn(100, 2500, 0.99998);

    // The loop against a scripted station and radio, tick by tick.
    let now = Date.parse('2030-01-01T12:00:00Z');
    const radio = { main: 145950000, ptt: false };
    const station = { shift: -3000, offset: { passband_offset_hz: 0, tx_trim_hz: 0 } };
    const calls = [];
    const request = async (cmd, args) => {
      calls.push({ cmd, args });
      switch (cmd) {
        case 'radio_get_frequency':
          return radio.main;
        case 'radio_get_ptt':
          return radio.ptt;
        case 'set_radio_offset':
          station.offset = { passband_offset_hz: args.passbandOffsetHz, tx_trim_hz: args.txTrimHz };
          return null;
        case 'get_target_doppler': {
          const f = 1 + station.shift / 145950000;
          return {
            downlink_hz: args.downlinkNominalHz * f,
            uplink_hz: args.uplinkNominalHz * (2 - f),
            downlink_shift_hz: args.downlinkNominalHz * (f - 1),
            uplink_shift_hz: args.uplinkNominalHz * (1 - f),
            range_rate_km_s: 6,
          };
        }
        case 'radio_update_doppler':
          if (args.rxFreqHz != null) {
            radio.main = args.rxFreqHz;
          }
          return null;
        default:
          throw new Error(`unexpected ${cmd}`);
      }
    };
    const loop = new m.DopplerLoop({ request, now: () => now, ticker: () => () => {} });
    const plan = m.planOf({ mode_name: 'V/U linear', rx_freq_mhz: 145.95, rx_mode: 'USB', tx_freq_mhz: 435.65, tx_mode: 'LSB', invert: true });
    const aos = new Date(now + 200000);
    const los = new Date(now + 900000);
    loop.setTarget({ plan, aos, los });
    loop.setWanted(true);
    const updates = () => calls.filter((c) => c.cmd === 'radio_update_doppler').map((c) => c.args);
    const step = async (ms = 1000) => {
      now += ms;
      await loop.tick();
    };
    await loop.busy;
    out.waiting = { state: loop.snapshot.state, calls: calls.length };
    now = +aos - 60000;
    await step(0);
    out.first = updates().at(-1);
    station.shift = -2999;
    await step();
    out.small = updates().length;
    station.shift = -2980;
    await step();
    out.moved = updates().at(-1);
    radio.ptt = true;
    station.shift = -2960;
    await step();
    out.keyed = updates().at(-1);
    radio.ptt = false;
    station.shift = -2940;
    await step();
    out.unkeyed = updates().at(-1);
    radio.main += 1500; // the operator's dial
    await step();
    out.dial = {
      offset: station.offset,
      nominals: calls.filter((c) => c.cmd === 'get_target_doppler').at(-1).args,
      updates: updates().length,
      text: loop.snapshot.text,
    };
    const before = calls.length;
    now = +los + 1;
    await step(0);
    out.los = { state: loop.snapshot.state, text: loop.snapshot.text, newCalls: calls.length - before, running: loop.running };
    loop.setTarget({ plan, aos, los: new Date(now + 600000) });
    const gone = async () => {
      const e = new Error('not connected');
      e.fromServer = true;
      throw e;
    };
    loop.request = gone;
    await loop.busy;
    await step();
    out.gone = { state: loop.snapshot.state, running: loop.running };
    return out;
  });

  assert.deepEqual(result.labels, ['FM', 'USB', 'CW', 'FM', 'USB', 'FM', null, null, 'USB', null, null, null]);
  assert.deepEqual(result.hz, [145950000, 435650000, 1268500000, 145812500, 10368100000, null, null, null]);
  assert.deepEqual(result.gmsk, ['Downlink mode "GMSK" has no radio mode: the radio\'s mode is left as it is.']);
  assert.equal(result.afsk.rxMode, 'FM');
  assert.deepEqual(result.afsk.notes, ['Downlink "AFSK" is worked in FM.', 'Uplink "AFSK" is worked in FM.']);
  assert.deepEqual(result.inverting, { downlinkNominalHz: 145952500, uplinkNominalHz: 435647600 });
  assert.deepEqual(result.upright, { downlinkNominalHz: 145952500, uplinkNominalHz: 435652600 });
  assert.deepEqual(result.thresholds, [100, 10, 10, 250]);
  assert.deepEqual(result.layouts, ['simplex', 'duplex', 'satellite', 'satellite', 'satellite']);
  assert.deepEqual(result.retune, [
    null,
    { rxFreqHz: 1011 },
    { txFreqHz: 1989 },
    { rxFreqHz: 1011 },
    null,
    { rxFreqHz: 1000, txFreqHz: 2011 },
    { rxFreqHz: 1000, txFreqHz: 2000 },
    { rxFreqHz: 1005 },
  ]);
  assert.deepEqual(result.ahead, [
    { sendHz: 1010, nextHz: 1020 },
    { sendHz: 1000, nextHz: 1000 },
    { sendHz: 1000, nextHz: 1000 },
    { sendHz: null, nextHz: null },
  ]);
  assert.deepEqual(result.turns, [null, null, 2500, null, null]);
  assert.equal(result.offset, 2600);

  assert.deepEqual(result.waiting, { state: 'waiting', calls: 0 }, 'nothing asked before AOS minus the lead');
  assert.deepEqual(result.first, { rxFreqHz: 145947000, txFreqHz: 435658955 });
  // The downlink moves 1 Hz (the uplink 3 Hz) in a second: nothing sent.
  assert.equal(result.small, 1, 'a small move is not sent');
  // Then 19 Hz (57 Hz) in a second: both sent, half a second ahead.
  assert.deepEqual(result.moved, { rxFreqHz: 145947030, txFreqHz: 435658867 });
  assert.deepEqual(result.keyed, { rxFreqHz: 145947050 }, 'the uplink is held while keyed');
  assert.deepEqual(result.unkeyed, { rxFreqHz: 145947070, txFreqHz: 435658746 }, 'and sent once the key is up');
  // The dial turn of 1500 Hz is the new offset; the uplink moves the other
  // way (inverting), and what the radio holds is not tuned away.
  assert.deepEqual(result.dial.offset, { passband_offset_hz: 1500, tx_trim_hz: 0 });
  assert.deepEqual(result.dial.nominals, { downlinkNominalHz: 145951500, uplinkNominalHz: 435648500 });
  assert.match(result.dial.text, /^Dial turned \+1500 Hz/);
  assert.deepEqual(result.los, { state: 'los', text: 'Stopped at LOS.', newCalls: 0, running: false });
  assert.deepEqual(result.gone, { state: 'disconnected', running: false });
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('against the IC-9700 simulator on a pass under way: follow, hold the uplink while keyed, take the dial, one tab drives, stop at LOS and at disconnect', async (t) => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
  const ctl = await openControlPage(context, server);
  const a = await openInterface(context, server);

  // A station on the equator, the synthetic satellite selected, elements.
  await a.fill('#gs-name', station.name);
  await a.fill('#gs-lat', station.lat);
  await a.fill('#gs-lon', station.lon);
  await a.fill('#gs-alt', station.alt);
  await a.click('#gs-save');
  await textIs(a.locator('#gs-message'), 'Station saved.');
  await command(ctl, 'upsert_user_satellite', { entry: testSatellite });
  await command(ctl, 'set_selected_satellites', { noradIds: [noradId] });
  await a.click('#tle-refresh');
  await textIs(a.locator('#tle-count'), '4');

  // The pass under way is the first of the table: make it the target.
  await a.selectOption('#passes-hours', '3');
  await a.fill('#passes-min-el', '0');
  await a.click('#passes-refresh');
  const row = a.locator(`#passes-body tr.pass[data-norad="${noradId}"]`).first();
  await row.waitFor();
  await row.getByRole('button', { name: /^Set target/ }).click();
  await a.locator('#target-mission').waitFor();
  const target = await command(ctl, 'get_mission_status');
  assert.equal(target.norad_id, noradId);
  assert.equal(target.mode, 'V/U linear');
  const up = await command(ctl, 'get_target_now_position');
  assert.ok(up && up.el_deg > 3, `the pass is under way (elevation ${up?.el_deg})`);
  assert.ok(Date.parse(target.los_time) - Date.now() > 5 * 60000, 'with minutes to go');

  const b = await openInterface(context, server);

  // The plan of the target's mode, shown before the radio is connected.
  await textIs(a.locator('#radio-plan .link.down'), '↓ 145.950 MHz USB');
  await textIs(a.locator('#radio-plan .link.up'), '↑ 435.650 MHz LSB');
  await textIs(a.locator('#radio-plan .badge.inv'), 'INV');

  // Connect from tab A; tab B finds the connection on its own.
  await a.selectOption('#radio-kind', 'ic9700');
  await a.fill('#radio-port', sim.link);
  await a.selectOption('#radio-baud', '19200');
  await a.fill('#radio-civ', 'a2');
  await a.click('#radio-connect');
  await until(async () => (await a.textContent('#radio-link')).startsWith('Connected'), 'the radio connected',
    20000, () => radioState(a));
  assert.deepEqual(server.readSettings('radio.json'), { kind: 'ic9700', port: sim.link, baud_rate: 19200, civ_address: 162 });
  await textIs(a.locator('#radio-main-freq'), '145.900\u202f000');
  await textIs(a.locator('#radio-sub-freq'), '435.000\u202f000');
  await textIs(a.locator('#radio-sub-mode'), 'FM');
  assert.equal(await a.textContent('#radio-sub-name'), 'Sub');
  await b.locator('#radio-live').waitFor({ state: 'visible', timeout: 20000 });

  // The tone is one for every tab: set in B on Sub, shown in A.
  await b.selectOption('#radio-tone-choice', '67');
  await b.click('#radio-tone-sub');
  await textIs(a.locator('#radio-tone'), '67.0 Hz');
  assert.equal((await sim.status()).subHz, 435_000_000);

  // Apply the target's mode: satellite mode, USB on Main, LSB on Sub, at the
  // corrected frequencies; no tone in this mode, so the tone goes off.
  await a.click('#radio-apply');
  await until(async () => /^Applied V\/U linear: Main 145\.9\d\d\u202f\d{3} MHz USB, Sub 435\.6\d\d\u202f\d{3} MHz LSB \(corrected for Doppler now\)\.$/.test(await a.textContent('#radio-apply-message')), 'the mode applied');
  let st = await sim.status();
  assert.equal(st.satellite, true);
  assert.equal(st.mainMode, 'USB');
  assert.equal(st.subMode, 'LSB');
  assert.equal(st.selected, 'main');
  await textIs(a.locator('#radio-tone'), 'off');
  await textIs(b.locator('#radio-tone'), 'off');

  // A drives; B shows it and sends nothing.
  let rate = await rates(ctl);
  await setDriving(a, true);
  await until(() => sent(a, 'radio_update_doppler').length > 0, 'a Doppler retune from A');
  await until(async () => (await b.textContent('#doppler-status')).startsWith('Driven by another tab. Tracking'), 'B showing the loop');

  // Main follows the corrected downlink within the threshold, Sub the
  // corrected uplink; within the threshold, give or take half a second of motion (ticks that
  // come late) and a hertz of rounding.
  const tolerance = (perSecond) => ssbThreshold + perSecond * 0.5 + 1;
  const seen = { down: 0, up: 0 };
  for (let i = 0; i < 5; i++) {
    st = await sim.status();
    const d = await corrected(ctl);
    const offDown = st.mainHz - Math.round(d.downlink_hz);
    const offUp = st.subHz - Math.round(d.uplink_hz);
    assert.ok(Math.abs(offDown) <= tolerance(rate.down), `Main ${st.mainHz} vs corrected ${d.downlink_hz} (${offDown} Hz off, ${rate.down.toFixed(1)} Hz/s)`);
    assert.ok(Math.abs(offUp) <= tolerance(rate.up), `Sub ${st.subHz} vs corrected ${d.uplink_hz} (${offUp} Hz off, ${rate.up.toFixed(1)} Hz/s)`);
    seen.down = Math.max(seen.down, Math.abs(offDown));
    seen.up = Math.max(seen.up, Math.abs(offUp));
    await sleep(700);
  }
  t.diagnostic(`Main within ${seen.down} Hz of the corrected downlink (${rate.down.toFixed(1)} Hz/s), Sub within ${seen.up} Hz of the uplink (${rate.up.toFixed(1)} Hz/s)`);
  // Only moves beyond the threshold were sent: each retune came when the
  // frequency was, or by the next tick would have been, more than the
  // threshold from the last one sent, and went half a tick ahead.
  const steps = (key) => sent(a, 'radio_update_doppler').map((r) => r.args[key]).filter((v) => v != null);
  for (const [key, perSecond] of [['rxFreqHz', rate.down], ['txFreqHz', rate.up]]) {
    const values = steps(key);
    for (let i = 1; i < values.length; i++) {
      assert.ok(Math.abs(values[i] - values[i - 1]) > ssbThreshold - perSecond / 2 - 1, `${key} ${values[i - 1]} -> ${values[i]}`);
    }
  }
  const ticks = sent(a, 'get_target_doppler').length;
  const retunes = steps('rxFreqHz').length;
  assert.ok(retunes < ticks, `${retunes} Main retunes in ${ticks} ticks`);
  t.diagnostic(`${retunes} Main retunes in ${ticks} ticks`);
  assert.ok(sent(a, 'get_target_doppler').length >= sent(a, 'radio_update_doppler').length);

  // Keyed: Sub is left alone, Main keeps following. (The pass nears its
  // highest point: the rates grow, so they are measured again.)
  rate = await rates(ctl);
  sim.send('ptt on');
  await textIs(a.locator('#radio-ptt'), 'TX');
  await until(async () => (await a.textContent('#doppler-status')) === 'Tracking; transmitting: the uplink is held.', 'the held uplink shown');
  const heldSub = (await sim.status()).subHz;
  const keyedFrom = sim.mark();
  const keyedUpdates = sent(a, 'radio_update_doppler').length;
  await sleep(4000);
  st = await sim.status();
  assert.equal(st.ptt, true);
  assert.equal(st.subHz, heldSub, 'Sub left alone while transmitting');
  assert.equal(tunings(sim.frames(keyedFrom)).sub, 0, 'no Sub tuning on the wire while transmitting');
  const whileKeyed = sent(a, 'radio_update_doppler').slice(keyedUpdates);
  assert.ok(whileKeyed.every((r) => r.args.txFreqHz === undefined), JSON.stringify(whileKeyed));
  const d = await corrected(ctl);
  assert.ok(Math.abs(st.mainHz - Math.round(d.downlink_hz)) <= tolerance(rate.down), 'Main still follows while keyed');
  sim.send('ptt off');
  await textIs(a.locator('#radio-ptt'), 'RX');
  await until(async () => {
    const s = await sim.status();
    const c = await corrected(ctl);
    return s.subHz !== heldSub && Math.abs(s.subHz - Math.round(c.uplink_hz)) <= tolerance(rate.up);
  }, 'Sub following again once unkeyed');

  // The operator turns Main's dial 2.5 kHz up: that is the new passband
  // offset, in every tab; Main stays there and the uplink moves down.
  rate = await rates(ctl);
  st = await sim.status();
  sim.send(`main ${st.mainHz + 2500}`);
  const offset = await until(async () => {
    const o = await command(ctl, 'get_radio_offset');
    return o.passband_offset_hz !== 0 ? o : null;
  }, 'the dial taken as the offset');
  const slack = tolerance(rate.down);
  assert.ok(Math.abs(offset.passband_offset_hz - 2500) <= slack, `offset ${offset.passband_offset_hz}`);
  assert.equal(offset.tx_trim_hz, 0);
  const shown = `passband +${offset.passband_offset_hz.toLocaleString('en-US')} Hz, trim ±0 Hz`;
  await textIs(a.locator('#doppler-offset-now'), shown);
  await textIs(b.locator('#doppler-offset-now'), shown);
  // The offset shows as soon as the station has it; the message once the
  // loop's tick that took it has finished.
  await until(async () => /^Dial turned \+2,\d{3} Hz: passband offset now \+2,\d{3} Hz\.$/.test(await a.textContent('#doppler-message')),
    'the dial turn told', 15000, () => a.textContent('#doppler-message'));
  await sleep(2500);
  st = await sim.status();
  const withOffset = await corrected(ctl, offset.passband_offset_hz);
  assert.ok(Math.abs(st.mainHz - Math.round(withOffset.downlink_hz)) <= tolerance(rate.down), `Main ${st.mainHz} vs ${withOffset.downlink_hz} with the offset`);
  assert.ok(Math.abs(st.subHz - Math.round(withOffset.uplink_hz)) <= tolerance(rate.up), `Sub ${st.subHz} vs ${withOffset.uplink_hz}: the uplink went the other way`);

  // The second tab sent no retune and no offset of its own.
  assert.equal(sent(b, 'radio_update_doppler').length, 0);
  assert.equal(sent(b, 'set_radio_offset').length, 0);
  assert.equal(sent(b, 'get_target_doppler').length, 0);

  mkdirSync(artifactsDir, { recursive: true });
  await a.locator('#radio-panel').screenshot({ path: path.join(artifactsDir, 'radio-panel-driving.png') });
  await b.locator('#radio-panel').screenshot({ path: path.join(artifactsDir, 'radio-panel-other-tab.png') });
  await b.setViewportSize({ width: 390, height: 844 });
  await b.locator('#radio-panel').screenshot({ path: path.join(artifactsDir, 'radio-panel-390.png') });
  const overflow = await b.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `no sideways scroll at 390 px (${overflow})`);
  await b.setViewportSize({ width: 1440, height: 1000 });

  // No serious accessibility fault in the panel as it is at work.
  await a.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const violations = await a.evaluate(async () => (await window.axe.run('#radio-panel', { resultTypes: ['violations'] })).violations);
  assert.deepEqual(
    violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    [],
  );

  // B applies the mode while A drives: A's loop holds meanwhile, so the
  // applied frequencies do not pass for a turn of the dial; the passband
  // offset is back at 0 and stays there.
  await b.click('#radio-apply');
  await until(async () => (await b.textContent('#radio-apply-message')).startsWith('Applied V/U linear'), 'B applied the mode');
  await textIs(a.locator('#doppler-offset-now'), 'passband ±0 Hz, trim ±0 Hz');
  rate = await rates(ctl);
  await sleep(2000);
  assert.deepEqual(await command(ctl, 'get_radio_offset'), { passband_offset_hz: 0, tx_trim_hz: 0 });
  st = await sim.status();
  const nominal = await corrected(ctl);
  assert.ok(Math.abs(st.mainHz - Math.round(nominal.downlink_hz)) <= tolerance(rate.down), `Main ${st.mainHz} vs ${nominal.downlink_hz} after the apply`);
  assert.equal(sent(b, 'radio_update_doppler').length, 0);

  // B takes over; A stops sending.
  await setDriving(b, true);
  await until(async () => (await a.textContent('#doppler-message')).startsWith('Another tab took over'), 'A told it was taken over');
  assert.equal(await a.isChecked('#doppler-drive'), false);
  await sleep(1000);
  const aAfterTakeOver = sent(a, 'radio_update_doppler').length;
  const bBefore = sent(b, 'get_target_doppler').length;
  await until(() => sent(b, 'get_target_doppler').length > bBefore + 2, 'B running the loop');
  assert.equal(sent(a, 'radio_update_doppler').length, aAfterTakeOver, 'A sends nothing once B drives');
  await setDriving(b, false);
  await until(async () => (await a.textContent('#doppler-status')).startsWith('No tab drives Doppler'), 'A told nobody drives');

  // A drives again; the pass "ends" in five seconds: the loop stops at LOS.
  await setDriving(a, true);
  await until(async () => (await a.textContent('#doppler-status')).startsWith('Tracking'), 'A tracking again');
  const los = new Date(Date.now() + 5000).toISOString();
  const args = { mission: target.mission, mode: target.mode, aosTime: target.aos_time, losTime: los, maxElevationDeg: target.max_elevation_deg, noradId };
  await command(ctl, 'set_mission_status', args);
  await textIs(a.locator('#doppler-status'), 'Stopped at LOS.', 15000);
  await sleep(500);
  const atLos = sent(a, 'get_target_doppler').length + sent(a, 'radio_update_doppler').length;
  await sleep(2500);
  assert.equal(sent(a, 'get_target_doppler').length + sent(a, 'radio_update_doppler').length, atLos, 'nothing after LOS');

  // The pass back as it was: the loop resumes; a disconnect stops it.
  await command(ctl, 'set_mission_status', { ...args, losTime: target.los_time });
  await until(async () => (await a.textContent('#doppler-status')).startsWith('Tracking'), 'tracking after the target came back');
  await a.click('#radio-disconnect');
  await textIs(a.locator('#doppler-status'), 'Stopped: the radio is not connected.');
  await until(async () => (await a.textContent('#radio-link')) === 'Not connected', 'disconnected');
  await sleep(500);
  const atDisconnect = sent(a, 'radio_update_doppler').length + sent(a, 'radio_get_frequency').length;
  await sleep(2500);
  assert.equal(sent(a, 'radio_update_doppler').length + sent(a, 'radio_get_frequency').length, atDisconnect, 'nothing after the disconnect');
  await until(async () => (await b.isHidden('#radio-live')), 'B sees the radio gone', 20000);

  // No radio or Doppler command failed, but for reads that found the radio
  // gone after the disconnect.
  for (const page of [a, b]) {
    const failed = page.traffic.answers.filter(
      (x) => !x.ok && /^radio_|_radio_|_doppler$/.test(x.cmd) && !(x.error === 'not connected' && /^radio_get_/.test(x.cmd)),
    );
    assert.deepEqual(failed, []);
  }
  assert.deepEqual([...a.errors, ...b.errors], []);
  await context.close();
});

test('a TS-2000 shows as VFO A and VFO B, is tuned from the panel and takes the operating mode', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await openInterface(context, server);
  await page.selectOption('#radio-kind', 'ts2000');
  assert.equal(await page.isHidden('#radio-civ'), true, 'no CI-V address for a TS-2000');
  await page.fill('#radio-port', ts2000.link);
  await page.selectOption('#radio-baud', '9600');
  await page.click('#radio-connect');
  await until(async () => (await page.textContent('#radio-link')).startsWith('Connected · TS-2000'), 'the TS-2000 connected',
    20000, () => radioState(page));
  assert.equal(await page.textContent('#radio-main-name'), 'VFO A');
  assert.equal(await page.textContent('#radio-sub-name'), 'VFO B');
  await textIs(page.locator('#radio-main-freq'), '145.900\u202f000');
  await textIs(page.locator('#radio-sub-freq'), '435.000\u202f000');
  await textIs(page.locator('#radio-sub-mode'), 'FM');

  await page.fill('#radio-sub-set', '435.1234');
  await page.click('#radio-panel tr[data-vfo="sub"] button[data-act="freq"]');
  await textIs(page.locator('#radio-tune-message'), 'VFO B tuned to 435.123\u202f400 MHz.');
  await until(async () => (await ts2000.status()).bHz === 435_123_400, 'VFO B tuned');
  ts2000.send('ptt on');
  await textIs(page.locator('#radio-ptt'), 'TX');
  ts2000.send('ptt off');
  await textIs(page.locator('#radio-ptt'), 'RX');

  // The target (the test satellite's V/U linear mode) on a TS-2000: VFO A
  // receives USB, VFO B transmits LSB.
  await textIs(page.locator('#radio-plan .plan-layout'), 'VFO A receives, VFO B transmits; the uplink is held while the radio transmits.');
  await page.click('#radio-apply');
  await until(async () => (await page.textContent('#radio-apply-message')).startsWith('Applied V/U linear: VFO A 145.9'), 'the mode applied');
  const st = await ts2000.status();
  assert.deepEqual([st.aMode, st.bMode, st.satellite], ['2', '1', true]);
  assert.ok(Math.abs(st.aHz - linear.rx) < 5000 && Math.abs(st.bHz - linear.tx) < 15000, JSON.stringify(st));

  await page.click('#radio-disconnect');
  await until(async () => (await page.textContent('#radio-link')) === 'Not connected', 'disconnected');
  assert.deepEqual(page.errors, []);
  await context.close();
});
