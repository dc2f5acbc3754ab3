// Station setup, remote-access switches and the connection indicator,
// against the real server.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openInterface, startRig, textIs, until } from './harness.js';

let rig;
let server;
let browser;

before(async () => {
  rig = await startRig();
  ({ server, browser } = rig);
});

after(() => rig?.stop());

async function fillStation(page, s) {
  await page.fill('#gs-name', s.name);
  await page.fill('#gs-lat', s.lat);
  await page.fill('#gs-lon', s.lon);
  await page.fill('#gs-alt', s.alt);
  await page.fill('#gs-flip', s.flip);
}

test('the ground station form saves the station and shows its grid square', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await textIs(page.locator('#gs-grid'), 'JJ00aa'); // the default station
  assert.equal(await page.inputValue('#gs-name'), 'Unnamed Station');

  await fillStation(page, { name: 'G4XYZ Loft', lat: '51.5', lon: '-0.12', alt: '35', flip: '75' });
  await page.locator('label.switch', { has: page.locator('#gs-debug') }).click();
  await page.click('#gs-save');

  await textIs(page.locator('#gs-grid'), 'IO91wm');
  await textIs(page.locator('#hdr-grid'), 'IO91wm');
  await textIs(page.locator('#hdr-station'), 'G4XYZ Loft');
  assert.deepEqual(server.readSettings('groundstation.json'), {
    name: 'G4XYZ Loft',
    lat_deg: 51.5,
    lon_deg: -0.12,
    alt_m: 35,
    debug_logging: true,
    flip_mode_elevation_deg: 75,
  });

  // With debug logging on, the save is on the activity log behind the link.
  const [logPage] = await Promise.all([context.waitForEvent('page'), page.click('#log-link')]);
  await logPage.waitForLoadState();
  assert.equal(new URL(logPage.url()).pathname, '/api/log');
  assert.equal(await logPage.title(), 'Tarnwick Log');
  await logPage.locator('.line.cat-ui', { hasText: 'ground station saved: name=G4XYZ Loft lat=51.5 lon=-0.12 alt=35' }).waitFor();
  await logPage.close();

  // A fresh tab reads the stored station back.
  const again = await openInterface(context, server);
  await textIs(again.locator('#gs-grid'), 'IO91wm');
  assert.equal(await again.inputValue('#gs-lat'), '51.5');
  assert.equal(await again.inputValue('#gs-flip'), '75');
  assert.equal(await again.isChecked('#gs-debug'), true);

  // Another locator, from the second tab: Sydney.
  await fillStation(again, { name: 'VK2 Portable', lat: '-33.86', lon: '151.21', alt: '20', flip: '80' });
  await again.locator('label.switch', { has: again.locator('#gs-debug') }).click();
  await again.click('#gs-save');
  await textIs(again.locator('#gs-grid'), 'QF56od');
  assert.equal(server.readSettings('groundstation.json').debug_logging, false);
  assert.deepEqual([...page.errors, ...again.errors], []);
  await context.close();
});

test('invalid station entries are marked at their fields and nothing is sent', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await page.locator('#gs-grid').filter({ hasText: /^[A-R]{2}\d\d[a-x]{2}$/ }).waitFor();
  const before = readFileSync(path.join(server.settingsDir, 'groundstation.json'), 'utf8');

  const cases = [
    { field: '#gs-name', value: '   ', error: 'name', text: 'Give the station a name.' },
    { field: '#gs-lat', value: '95', error: 'lat_deg', text: 'Latitude must lie between -90° and 90°.' },
    { field: '#gs-lon', value: '12abc', error: 'lon_deg', text: 'Longitude must be a number.' },
    { field: '#gs-alt', value: '', error: 'alt_m', text: 'Altitude must be a number.' },
    { field: '#gs-flip', value: '91', error: 'flip_mode_elevation_deg', text: 'Flip elevation must lie between 0° and 90°.' },
  ];
  for (const c of cases) {
    const original = await page.inputValue(c.field);
    await page.fill(c.field, c.value);
    await page.click('#gs-save');
    await textIs(page.locator(`.field-error[data-for="${c.error}"]`), c.text);
    assert.equal(await page.getAttribute(c.field, 'aria-invalid'), 'true');
    await textIs(page.locator('#gs-message'), 'Correct the marked fields first.');
    await page.fill(c.field, original);
    await textIs(page.locator(`.field-error[data-for="${c.error}"]`), '');
  }
  const sent = page.traffic.requests.map((r) => r.cmd);
  assert.ok(sent.includes('get_ground_station'), `sent: ${sent.join(', ')}`);
  assert.ok(!sent.includes('set_ground_station'), `sent: ${sent.join(', ')}`);
  assert.equal(readFileSync(path.join(server.settingsDir, 'groundstation.json'), 'utf8'), before);

  // A comma is read as the decimal point.
  await page.fill('#gs-lat', '38,9');
  await page.fill('#gs-lon', '-77');
  await page.click('#gs-save');
  await textIs(page.locator('#gs-grid'), 'FM18mv');
  assert.equal(server.readSettings('groundstation.json').lat_deg, 38.9);
  await context.close();
});

test('a remote-access switch changed in one tab follows in the other', async () => {
  const context = await browser.newContext();
  const first = await openInterface(context, server);
  const second = await openInterface(context, server);
  for (const page of [first, second]) {
    await until(async () => !(await page.isDisabled('#remote-view')), 'switches enabled');
    assert.equal(await page.isChecked('#remote-view'), false);
    assert.equal(await page.isChecked('#remote-command'), false);
  }

  await first.locator('label.switch', { has: first.locator('#remote-view') }).click();
  await until(() => second.isChecked('#remote-view'), 'remote viewing on in the second tab');
  assert.equal(await second.isChecked('#remote-command'), false);

  await second.locator('label.switch', { has: second.locator('#remote-command') }).click();
  await until(() => first.isChecked('#remote-command'), 'remote commanding on in the first tab');

  await first.locator('label.switch', { has: first.locator('#remote-view') }).click();
  await until(async () => !(await second.isChecked('#remote-view')), 'remote viewing off in the second tab');
  assert.equal(await first.isHidden('#remote-message'), true);

  // Leave the server as found.
  await second.locator('label.switch', { has: second.locator('#remote-command') }).click();
  await until(async () => !(await first.isChecked('#remote-command')), 'remote commanding off again');
  await context.close();
});

test('the interface shows a lost connection, reconnects, and reloads what the station holds', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await textIs(page.locator('#conn-label'), 'Connected');
  assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), false);

  // The remote flags live only in the running process: a restart clears them,
  // which the page can only learn by asking again after it reconnects.
  await page.locator('label.switch', { has: page.locator('#remote-view') }).click();
  await until(() => page.isChecked('#remote-view'), 'remote viewing on');

  const { port, home } = server;
  await server.stop({ keepHome: true });
  await page.locator('#conn[data-state="waiting"]').waitFor();
  await until(async () => /^Disconnected — retry in \d+ s$/.test(await page.textContent('#conn-label')), 'retry countdown');
  assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), true);
  assert.equal(await page.isVisible('#offline-banner'), true);

  // Edited by hand while the server is down: the page must show it afterwards.
  writeFileSync(
    path.join(server.settingsDir, 'groundstation.json'),
    JSON.stringify({ name: 'After Restart', lat_deg: -33.86, lon_deg: 151.21, alt_m: 5 }),
  );
  server = await rig.startServer({ home, port });
  await page.locator('#conn[data-state="open"]').waitFor({ timeout: 30000 });
  await until(async () => !(await page.isChecked('#remote-view')), 'remote viewing off after the restart');
  assert.equal(await page.isVisible('#offline-banner'), false);
  await textIs(page.locator('#gs-grid'), 'QF56od');
  assert.equal(await page.inputValue('#gs-name'), 'After Restart');
  assert.equal(await page.inputValue('#gs-flip'), '80');
  assert.deepEqual(page.errors, []);
  await context.close();
});
