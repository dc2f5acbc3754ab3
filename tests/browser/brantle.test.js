// The positioner panel against the real server and the simulated Brantle on
// a D-Bus of its own: the controls only the Brantle has (firmware version,
// enable, jog velocity and jog, home), and the playback status of a buffered
// track session on a synthetic pass that is under way.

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

const noradId = 99902;
const station = { name: 'Equator Test', lat: '0', lon: '10', alt: '0' };

const testSatellite = {
  name: 'TARNWICK BRANTLE SAT',
  norad_id: noradId,
  notes: 'synthetic, for the Brantle panel test',
  modes: [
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
  ],
};

const syntheticElements = () =>
  passUnderWay({ name: testSatellite.name, noradId, objectId: '2099-002A', stationLonDeg: Number(station.lon) });

let rig;
let sim;
let server;
let browser;

before(async () => {
  rig = await startRig({ elements: () => [syntheticElements()], brantle: [] });
  ({ server, browser, brantle: sim } = rig);
});

after(() => rig?.stop());

const sentSince = (mark) => sim.lines(mark).map((l) => /RX <- (.*)$/.exec(l)?.[1]).filter(Boolean);

test('the Brantle from the panel: firmware, enable, jog velocity and jog, home, and the buffered playback status', async () => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
  const page = await openInterface(context, server);
  const ctl = await openControlPage(context, server);

  // Saved as a G-5500, the Brantle's controls are left out.
  await page.selectOption('#pos-kind', 'g5500');
  await page.fill('#pos-port', '/dev/ttyUSB0');
  await page.click('#pos-save');
  await textIs(page.locator('#pos-message'), 'Positioner settings saved; they take effect at the next connect.');
  const capNodes = '#positioner-panel [data-cap]';
  assert.ok((await page.locator(capNodes).count()) >= 8);
  assert.deepEqual(await page.$$eval(capNodes, (nodes) => nodes.filter((n) => !n.hidden).map((n) => n.outerHTML)), []);

  // The Brantle: the scan finds it among the decoys.
  const connectMark = sim.mark();
  await page.selectOption('#pos-kind', 'brantle');
  assert.equal(await page.isVisible('#pos-port'), false, 'no serial port for the Brantle');
  await page.click('#pos-connect');
  await until(async () => (await page.textContent('#pos-link')) === 'Connected', 'the panel connected', 25000);
  assert.equal(server.readSettings('rotator.json').kind, 'brantle');
  assert.equal((await sim.status()).connected, true);
  assert.ok(sentSince(connectMark).includes('VER;'), `the version asked: ${sentSince(connectMark)}`);
  await textIs(page.locator('#pos-firmware'), '2.1.0-sim');
  await until(async () => /^\d+\.\d°$/.test(await page.textContent('#pos-az')), 'a live azimuth reading');

  const az = page.locator('#positioner-panel tr[data-axis="az"]');
  for (const name of ['jog azimuth down', 'jog azimuth up', 'enable azimuth', 'disable azimuth', 'home azimuth at the Go to value',
    'set azimuth jog velocity', 'set elevation jog velocity', 'read the firmware version again']) {
    assert.equal(await page.getByRole('button', { name, exact: true }).isVisible(), true, name);
  }
  assert.equal(await page.getByRole('spinbutton', { name: 'azimuth jog velocity, degrees per second' }).isVisible(), true);

  // In Standby the axis is not enabled: the firmware refuses the jog.
  await textIs(page.locator('#drive-state'), 'Standby');
  await az.getByRole('button', { name: 'jog azimuth up' }).click();
  await textIs(page.locator('#pos-move-message'), 'Azimuth: jog sent (ERR:DISABLED).');
  assert.equal((await sim.status()).az, 0);

  await az.getByRole('button', { name: 'enable azimuth' }).click();
  await textIs(page.locator('#pos-move-message'), 'Azimuth: enable sent (ACK).');
  assert.equal(await command(ctl, 'positioner_axis_enabled', { axis: 'az' }), true);

  // A velocity of 4.5 °/s: "AZVJ45;" for the positioner, 400 counts a
  // second (88.9 a degree) for the jog.
  const jogMark = sim.mark();
  await page.fill('#pos-jogv-az', '4.5');
  await page.click('#pos-jogv-az-set');
  await textIs(page.locator('#pos-move-message'), 'Azimuth: set_jog_velocity sent (ACK).');
  await az.getByRole('button', { name: 'jog azimuth up' }).click();
  await textIs(page.locator('#pos-move-message'), 'Azimuth: jog sent (ACK).');
  assert.deepEqual(sentSince(jogMark).filter((l) => l.startsWith('AZ') && !/^AZ[DCH];/.test(l)), ['AZVJ45;', 'AZF400;']);
  await until(async () => (await sim.status()).az > 3, 'the antenna jogging');
  await until(async () => parseFloat(await page.textContent('#pos-az')) > 3, 'the reading following it');
  await az.getByRole('button', { name: 'stop azimuth' }).click();
  await textIs(page.locator('#pos-move-message'), 'Azimuth: stop sent (ACK).');
  const stopped = await sim.status();
  assert.ok(stopped.az > 3 && stopped.az < 40, `jogged to ${stopped.az}`);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal((await sim.status()).az, stopped.az, 'and stopped');

  // Homing calls the present position 100°.
  await page.fill('#pos-goto-az', '100');
  await az.getByRole('button', { name: 'home azimuth at the Go to value' }).click();
  await textIs(page.locator('#pos-move-message'), 'Azimuth: home sent (ACK).');
  const homed = await command(ctl, 'positioner_status', { axis: 'az' });
  assert.equal(homed.homed, true);
  assert.ok(Math.abs(homed.degrees - 100) < 0.11, `homed reading ${homed.degrees}`);
  await until(async () => Math.abs(parseFloat(await page.textContent('#pos-az')) - 100) < 0.11, 'the panel reading 100°');

  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const violations = await page.evaluate(async () => (await window.axe.run('#positioner-panel', { resultTypes: ['violations'] })).violations);
  assert.deepEqual(violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id), []);

  mkdirSync(artifactsDir, { recursive: true });
  await page.locator('#positioner-panel').screenshot({ path: path.join(artifactsDir, 'brantle-panel.png') });
  // On a phone the axes' actions wrap rather than push the page sideways.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.locator('#pos-live').scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(artifactsDir, 'brantle-panel-390x844.png') });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `no sideways scroll at 390 px (${overflow})`);
  await page.setViewportSize({ width: 1440, height: 1000 });

  // A buffered session on the pass under way: the antenna is put where the
  // satellite is, so the firmware prepositions at once and plays.
  await page.fill('#gs-name', station.name);
  await page.fill('#gs-lat', station.lat);
  await page.fill('#gs-lon', station.lon);
  await page.fill('#gs-alt', station.alt);
  await page.click('#gs-save');
  await textIs(page.locator('#gs-message'), 'Station saved.');
  await command(ctl, 'upsert_user_satellite', { entry: testSatellite });
  await command(ctl, 'set_selected_satellites', { noradIds: [noradId] });
  await page.click('#tle-refresh');
  await textIs(page.locator('#tle-count'), '4');
  await page.selectOption('#passes-hours', '3');
  await page.fill('#passes-min-el', '0');
  await page.click('#passes-refresh');
  const row = page.locator(`#passes-body tr.pass[data-norad="${noradId}"]`).first();
  await row.waitFor();
  await row.getByRole('button', { name: /^Set target/ }).click();
  await page.locator('#target-mission').waitFor();
  const up = await command(ctl, 'get_target_now_position');
  assert.ok(up && up.el_deg > 3, `the pass is under way (elevation ${up?.el_deg})`);
  sim.send(`pos ${up.az_deg.toFixed(1)} ${up.el_deg.toFixed(1)}`);

  await page.uncheck('#track-stow');
  await page.click('#track-start');
  await until(async () => page.isVisible('#track-playback'), 'the playback status', 20000);
  const status = await page.textContent('#track-status');
  const m = /^TARNWICK BRANTLE SAT: tracking — (\d+) buffered, next in (-?\d+)ms$/.exec(status);
  assert.ok(m, `status line: ${status}`);
  const shown = await page.textContent('#track-playback');
  const s = /^Buffered (\d+) points · next point in (-?\d+\.\d) s$/.exec(shown);
  assert.ok(s, `playback line: ${shown}`);
  assert.ok(Number(s[1]) > 10, `a chunk of points buffered: ${shown}`);
  assert.equal((await sim.status()).track, 'PLAYING');
  await page.locator('#positioner-panel').screenshot({ path: path.join(artifactsDir, 'brantle-playback.png') });

  // Stopped, the firmware aborts and the playback line goes.
  await page.click('#track-stop');
  await until(async () => (await page.textContent('#track-status')).includes('error — track aborted'), 'the session ended', 10000);
  assert.equal(await page.isVisible('#track-playback'), false);

  await page.click('#pos-disconnect');
  await until(async () => (await page.textContent('#pos-link')) === 'Not connected', 'disconnected');
  assert.equal(await page.textContent('#pos-firmware'), '–');
  assert.deepEqual(page.errors, []);
  await context.close();
});
