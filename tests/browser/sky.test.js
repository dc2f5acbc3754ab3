// The sky plot draws the active target's track preview, the Sun and the Moon.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  artifactsDir,
  openInterface,
  startGs232bSimulator,
  startRig,
  textIs,
  until,
} from './harness.js';
import { flippedPoints, skyPoint } from '../../frontend/js/sky.js';

let rig;
let server;
let browser;

before(async () => {
  rig = await startRig({ elements: true });
  ({ server, browser } = rig);
});

after(() => rig?.stop());

test('the sky plot shows the preview of the target with AOS, maximum and LOS, and the Sun and Moon', async () => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
  const page = await openInterface(context, server);
  await page.fill('#gs-name', 'Test Loft');
  await page.fill('#gs-lat', '51.5');
  await page.fill('#gs-lon', '-0.12');
  await page.fill('#gs-alt', '35');
  await page.click('#gs-save');
  await textIs(page.locator('#gs-grid'), 'IO91wm');
  await page.click('#tle-refresh');
  await textIs(page.locator('#tle-count'), '3');

  await page.selectOption('#passes-hours', '24');
  await page.fill('#passes-min-el', '0');
  await page.click('#passes-refresh');
  await until(async () => (await page.locator('#passes-body tr.pass').count()) > 0, 'passes');
  await page.locator('#passes-body tr.pass').first().getByRole('button', { name: /^Set target/ }).click();

  const answer = await until(() => {
    const req = page.traffic.lastRequest('get_track_preview');
    return req && page.traffic.answers.find((a) => a.id === req.id);
  }, 'the track preview');
  assert.equal(answer.ok, true, answer.error);
  const points = answer.result;
  assert.ok(points.length > 2);

  await until(async () => (await page.locator('#sky-plot path.sky-track').count()) === 1, 'the track');
  // The track passes through every preview point, each drawn where its
  // direction lies: radius from the elevation, angle from north clockwise.
  const drawn = await page.$eval('#sky-plot path.sky-track', (p) => p.getAttribute('d'));
  const coords = drawn.split(/[ML]/).filter(Boolean).map((pair) => pair.trim().split(' ').map(Number));
  assert.equal(coords.length, points.length);
  for (const i of [0, Math.floor(points.length / 2), points.length - 1]) {
    const { az_deg: az, el_deg: el } = points[i];
    const r = (130 * (90 - Math.max(0, el))) / 90;
    const a = (az * Math.PI) / 180;
    assert.ok(Math.abs(coords[i][0] - (150 + r * Math.sin(a))) < 0.06, `x of point ${i}`);
    assert.ok(Math.abs(coords[i][1] - (150 - r * Math.cos(a))) < 0.06, `y of point ${i}`);
  }
  for (const mark of ['AOS', 'MAX', 'LOS']) {
    assert.equal(await page.locator('#sky-plot .sky-mark text', { hasText: mark }).count(), 1, mark);
  }
  // Marks sit on the rim at AOS and LOS: their labels stay inside the drawing.
  const labels = await page.$$eval('#sky-plot .sky-mark text', (texts) => texts.map((t) => {
    const b = t.getBBox();
    return { text: t.textContent, left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height };
  }));
  for (const l of labels) {
    assert.ok(l.left >= 0 && l.top >= 0 && l.right <= 300 && l.bottom <= 300, `${l.text} label inside: ${JSON.stringify(l)}`);
  }
  await until(async () => (await page.locator('#sky-bodies tr').count()) === 2, 'the Sun and Moon rows');
  assert.match(await page.textContent('#sky-bodies tr[data-body="moon"]'), /Moon-?\d+\.\d°-?\d+\.\d°[\d,]+ km/);
  // The Sun and the Moon stand on the plot where the station puts them, when
  // above the horizon (they move far less than a tenth of a unit a second).
  const sunMoon = page.traffic.lastAnswer('get_sun_moon').result;
  for (const key of ['sun', 'moon']) {
    const b = sunMoon[key];
    const drawnAt = await page.$$eval(`#sky-plot .sky-${key} circle`, (cs) => cs.map((c) => [Number(c.getAttribute('cx')), Number(c.getAttribute('cy'))]));
    if (b.elevation_deg >= 0) {
      assert.equal(drawnAt.length, 1, key);
      const [x, y] = skyPoint(b.azimuth_deg, b.elevation_deg);
      assert.ok(Math.abs(drawnAt[0][0] - x) < 0.5 && Math.abs(drawnAt[0][1] - y) < 0.5, `${key} at ${drawnAt[0]}, not ${[x, y]}`);
    } else {
      assert.equal(drawnAt.length, 0, `${key} below the horizon is not drawn`);
    }
  }
  // The live position is asked about once a second, and drawn only while the
  // target is above the horizon.
  const nowAsks = () => page.traffic.requests.filter((r) => r.cmd === 'get_target_now_position').length;
  const asked = nowAsks();
  await page.waitForTimeout(2600);
  assert.ok(nowAsks() >= asked + 2, `${nowAsks() - asked} asks in 2.6 s`);
  const now = page.traffic.lastAnswer('get_target_now_position').result;
  assert.equal(await page.locator('#sky-plot circle.sky-now').count(), now && now.el_deg >= 0 ? 1 : 0);
  await until(async () => /^(AOS|LOS) in |^Pass over$/.test(await page.textContent('#sky-countdown')), 'the countdown');
  assert.match(await page.getAttribute('#sky-plot', 'aria-label'), /^Sky plot\. track of /);

  mkdirSync(artifactsDir, { recursive: true });
  await page.locator('#sky-panel').screenshot({ path: path.join(artifactsDir, 'sky-plot.png') });
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('body tracking starts from the sky panel, shows its status and stops the axes', async () => {
  const sim = await startGs232bSimulator();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
    const page = await openInterface(context, server);
    await page.selectOption('#pos-kind', 'g5500');
    await page.fill('#pos-port', sim.link);
    await page.selectOption('#pos-baud', '9600');
    await page.click('#pos-connect');
    await until(async () => (await page.textContent('#pos-link')).startsWith('Connected'), 'connected');
    await textIs(page.locator('#body-status'), 'No body track running.');

    await page.selectOption('#body-choice', 'moon');
    await page.fill('#body-step', '1');
    await page.click('#body-start');
    assert.deepEqual(page.traffic.lastRequest('start_body_track_session').args, { body: 'moon', stepSeconds: 1 });
    await until(async () => /^Moon: (tracking|Moon is below the horizon -- holding last position) \(az \d+\.\d°, el -?\d+\.\d°\)$/.test(await page.textContent('#body-status')), 'the body track status');
    const status = page.traffic.lastAnswer('get_body_track_status').result;
    if (status.message === 'tracking') {
      await until(() => sim.wire().some((line) => /^W\d{3} \d{3}$/.test(line)), 'the combined goto on the wire');
    }

    await page.click('#body-stop');
    await textIs(page.locator('#body-status'), 'No body track running.');
    // The panel's position reads (C2) may come in between.
    await until(() => sim.wire().filter((line) => line !== 'C2').slice(-2).join(' ') === 'A E', 'the stops of both axes');
    assert.deepEqual(page.errors, []);
    await page.click('#pos-disconnect');
    await context.close();
  } finally {
    await sim.stop();
  }
});

test('directions on the plot: north up, azimuth clockwise, the horizon on the rim, the zenith in the middle', () => {
  const near = ([x, y], [ex, ey]) => Math.abs(x - ex) < 1e-9 && Math.abs(y - ey) < 1e-9;
  assert.ok(near(skyPoint(0, 0), [150, 20]), 'north on the horizon');
  assert.ok(near(skyPoint(90, 0), [280, 150]), 'east on the horizon');
  assert.ok(near(skyPoint(180, 45), [150, 215]), 'south half way up');
  assert.ok(near(skyPoint(270, -5), [20, 150]), 'below the horizon on the rim');
  assert.ok(near(skyPoint(123, 90), [150, 150]), 'the zenith');
});

test('the flip segment: a pass through the zenith goes over the top after the jump in azimuth; a low pass and a tie do not', () => {
  const pass = (...pairs) => pairs.map(([az, el]) => ({ az_deg: az, el_deg: el }));
  assert.deepEqual(
    flippedPoints(pass([200, 30], [200, 60], [200, 89], [20, 89], [20, 60], [21, 30])),
    [false, false, false, true, true, true],
  );
  assert.deepEqual(flippedPoints(pass([200, 5], [230, 20], [260, 25], [290, 20], [320, 5])), [false, false, false, false, false]);
  // From 10: 200 is 170 away and its opposite 20 only 10, so it flips; 100
  // is 90 away either way, and a tie stays plain.
  assert.deepEqual(flippedPoints(pass([10, 70], [200, 70])), [false, true]);
  assert.deepEqual(flippedPoints(pass([10, 70], [100, 70])), [false, false]);
  assert.deepEqual(flippedPoints([]), []);
});
