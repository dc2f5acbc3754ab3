// The sky plot draws the active target's track preview, the Sun and the Moon.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  artifactsDir,
  launchBrowser,
  openInterface,
  startElementService,
  startServer,
  textIs,
  until,
} from './harness.js';

let service;
let server;
let browser;

before(async () => {
  service = await startElementService();
  server = await startServer({ elementServiceUrl: service.url });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await service?.stop();
});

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
  await until(async () => (await page.locator('#sky-bodies tr').count()) === 2, 'the Sun and Moon rows');
  assert.match(await page.textContent('#sky-bodies tr[data-body="moon"]'), /Moon-?\d+\.\d°-?\d+\.\d°[\d,]+ km/);
  await until(async () => /^(AOS|LOS) in |^Pass over$/.test(await page.textContent('#sky-countdown')), 'the countdown');
  assert.match(await page.getAttribute('#sky-plot', 'aria-label'), /^Sky plot\. track of /);

  mkdirSync(artifactsDir, { recursive: true });
  await page.locator('#sky-panel').screenshot({ path: path.join(artifactsDir, 'sky-plot.png') });
  assert.deepEqual(page.errors, []);
  await context.close();
});
