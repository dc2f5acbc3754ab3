// Element refresh from a local element service, the pass table and the
// active target, against the real server.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  artifactsDir,
  openInterface,
  parseUtc,
  startRig,
  textIs,
  until,
} from './harness.js';

let rig;
let service;
let server;
let browser;

before(async () => {
  rig = await startRig({ elements: true });
  ({ service, server, browser } = rig);
});

after(() => rig?.stop());

const passRows = (page) => page.locator('#passes-body tr.pass');

// Tests after the first may run alone: they refresh the elements themselves
// when the station has none yet.
async function withElements(page) {
  const count = await until(async () => {
    const text = (await page.textContent('#tle-count')).trim();
    return text === '–' ? null : text;
  }, 'the element cache info');
  if (count === 'none') {
    await page.click('#tle-refresh');
    await textIs(page.locator('#tle-count'), '3');
  }
}

// The station's answer to get_pass_details for a pass of the table.
async function refinedDetails(traffic, pass) {
  const answer = await until(() => {
    const req = traffic.requests.find((r) => r.cmd === 'get_pass_details' && r.args.noradId === pass.norad_id && r.args.aosTime === pass.aos_time);
    return req && traffic.answers.find((a) => a.id === req.id);
  }, `details of the pass at ${pass.aos_time}`);
  assert.equal(answer.ok, true, answer.error);
  return answer.result;
}

async function setFilter(page, hours, minEl) {
  await page.selectOption('#passes-hours', String(hours));
  await page.fill('#passes-min-el', String(minEl));
  await page.click('#passes-refresh');
}

// Waits for the answer to the last get_passes request sent with these
// arguments and for the table to show it.
async function passesShown(page, traffic, minEl) {
  const answer = await until(() => {
    const req = traffic.lastRequest('get_passes');
    if (!req || req.args.minMaxElevationDeg !== minEl) {
      return null;
    }
    return traffic.answers.find((a) => a.id === req.id);
  }, `passes with a minimum of ${minEl}°`);
  assert.equal(answer.ok, true, answer.error);
  await until(async () => (await passRows(page).count()) === answer.result.length, `${answer.result.length} pass rows`);
  return answer.result;
}

test('without elements the station says so, and a refresh from the element service fills the cache', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  const traffic = page.traffic;
  await textIs(page.locator('#tle-fetched'), 'no element cache yet');
  await textIs(page.locator('#passes-message'), 'No TLE cache yet -- click Refresh TLEs.');

  await page.fill('#gs-name', 'Test Loft');
  await page.fill('#gs-lat', '51.5');
  await page.fill('#gs-lon', '-0.12');
  await page.fill('#gs-alt', '35');
  await page.click('#gs-save');
  await textIs(page.locator('#gs-grid'), 'IO91wm');

  // A slow answer, so that the refresh can be seen under way.
  const answerAtOnce = service.respond;
  service.respond = () => ({ ...answerAtOnce(), delayMs: 1500 });
  const before = Date.now();
  await page.click('#tle-refresh');
  await page.locator('#tle-progress').waitFor({ state: 'visible' });
  assert.match(await page.textContent('#tle-progress-label'), /^Fetching elements from CelesTrak… \d+ s$/);
  assert.equal(await page.isDisabled('#tle-refresh'), true);
  await textIs(page.locator('#tle-count'), '3');
  service.respond = answerAtOnce;
  assert.equal(await page.isHidden('#tle-progress'), true);
  assert.equal(await page.isEnabled('#tle-refresh'), true);
  await textIs(page.locator('#tle-age'), 'just now');
  await textIs(page.locator('#tle-message'), 'Refreshed: 3 element sets.');
  assert.deepEqual(service.requests, ['/NORAD/elements/gp.php?GROUP=active&FORMAT=json']);
  const info = traffic.lastAnswer('refresh_tle_cache').result;
  const fetched = parseUtc(info.fetched_at);
  assert.ok(fetched >= before - 2000 && fetched <= Date.now() + 2000, info.fetched_at);
  const shown = await page.textContent('#tle-fetched');
  assert.ok(shown.startsWith(`${new Date(fetched).toISOString().slice(0, 10)} `), shown);
  // The refresh brings the pass table without a further click.
  await until(async () => (await passRows(page).count()) > 0, 'passes after the refresh');
  await textIs(page.locator('#passes-message'), '');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the pass table lists the passes of the next hours with their default modes and filters by elevation', async () => {
  const timezoneId = 'Asia/Kolkata'; // UTC+05:30, so local and UTC differ in hours and minutes
  const context = await browser.newContext({ viewport: { width: 1600, height: 1400 }, timezoneId });
  const page = await openInterface(context, server);
  const localHms = new Intl.DateTimeFormat('en-GB', { timeZone: timezoneId, hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  const traffic = page.traffic;
  await withElements(page);

  await setFilter(page, 24, 0);
  const all = await passesShown(page, traffic, 0);
  assert.equal(traffic.lastRequest('get_passes').args.hours, 24);
  const names = new Set(all.map((p) => p.satellite_name));
  assert.deepEqual([...names].sort(), ['ISS (ZARYA)', 'RADFXSAT (FOX-1B)', 'SAUDISAT 1C (SO-50)']);

  // Row by row, the table shows what the station answered.
  const rows = passRows(page);
  for (let i = 0; i < all.length; i++) {
    const pass = all[i];
    const tr = rows.nth(i);
    assert.equal(await tr.getAttribute('data-aos'), pass.aos_time);
    assert.equal((await tr.locator('.sat-name').textContent()).trim(), pass.satellite_name);
    // The table shows the station's refined maximum of the pass.
    const details = await refinedDetails(traffic, pass);
    await textIs(tr.locator('.elev-value'), `${details.max_el_deg.toFixed(1)}°`);
    const aos = new Date(parseUtc(pass.aos_time));
    const aosCell = tr.locator('td.time').first();
    assert.equal((await aosCell.locator('.utc').textContent()).trim(), `${aos.toISOString().slice(11, 19)} UTC`);
    const local = (await aosCell.locator('.local').textContent()).trim();
    assert.ok(local.endsWith(`${localHms.format(aos)} local`), `${local} for ${pass.aos_time}`);
  }
  const so50 = rows.filter({ hasText: 'SAUDISAT 1C (SO-50)' }).first();
  await textIs(so50.locator('.link.down'), '↓ 436.795 FM');
  await textIs(so50.locator('.badge.tone'), '67.0 Hz');
  const iss = rows.filter({ hasText: 'ISS (ZARYA)' }).first();
  await textIs(iss.locator('.link.down'), '↓ 145.825 AFSK');
  await textIs(iss.locator('.count'), '+40');

  // The minimum elevation goes to the station and the table follows it.
  await setFilter(page, 24, 30);
  const high = await passesShown(page, traffic, 30);
  assert.ok(high.length < all.length, `${high.length} of ${all.length} passes reach 30°`);
  for (const p of high) {
    assert.ok(p.max_elevation_deg >= 30, JSON.stringify(p));
  }
  for (const value of await page.locator('#passes-body .elev-value').allTextContents()) {
    assert.ok(parseFloat(value) >= 30, value);
  }

  // The table as an operator keeps it open, saved for a look.
  await setFilter(page, 12, 10);
  await passesShown(page, traffic, 10);
  mkdirSync(artifactsDir, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('#passes-panel').screenshot({ path: path.join(artifactsDir, 'pass-table.png') });

  // The choice of hours and elevation outlives a reload.
  await page.reload();
  await page.locator('#conn[data-state="open"]').waitFor();
  assert.equal(await page.inputValue('#passes-hours'), '12');
  assert.equal(await page.inputValue('#passes-min-el'), '10');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a pass chosen in one tab becomes the active target in every tab', async () => {
  const context = await browser.newContext();
  const first = await openInterface(context, server);
  const second = await openInterface(context, server);
  const traffic = first.traffic;
  await withElements(first);
  await setFilter(first, 24, 0);
  const passes = await passesShown(first, traffic, 0);
  await setFilter(second, 24, 0);
  await passesShown(second, second.traffic, 0);
  await textIs(second.locator('#target-body .empty'), 'No target selected — pick a pass below.');

  const pass = passes.find((p) => p.norad_id === 27607);
  assert.ok(pass, 'SO-50 passes within a day');
  const chosen = first.locator(`#passes-body tr.pass[data-aos="${pass.aos_time}"][data-norad="${pass.norad_id}"]`);
  await chosen.getByRole('button', { name: 'Set target' }).click();

  const sent = await until(() => traffic.lastRequest('set_mission_status'), 'set_mission_status sent');
  // The refined maximum, and for a pass under way the instant it rose.
  const details = await refinedDetails(traffic, pass);
  const aosTime = details.rise_time ?? pass.aos_time;
  assert.deepEqual(sent.args, {
    mission: pass.satellite_name,
    mode: 'Mode V/U FM Voice CTCSS 67.0 Hz', // the satellite's default mode
    aosTime,
    losTime: pass.los_time,
    maxElevationDeg: details.max_el_deg,
    noradId: pass.norad_id,
  });

  for (const page of [first, second]) {
    await textIs(page.locator('#target-mission'), pass.satellite_name);
    // Each tab predicted on its own, so its times of the same pass differ
    // by a few microseconds.
    const marked = page.locator('#passes-body tr.pass.is-target');
    await marked.waitFor();
    assert.equal(await marked.count(), 1);
    assert.equal(await marked.getAttribute('data-norad'), String(pass.norad_id));
    assert.ok(Math.abs(parseUtc(await marked.getAttribute('data-aos')) - parseUtc(pass.aos_time)) < 1000);
    assert.equal(await page.getAttribute('#target-panel', 'data-active'), 'true');
  }
  await until(async () => /^AOS in |^in pass/.test(await second.textContent('#target-countdown')), 'countdown');
  mkdirSync(artifactsDir, { recursive: true });
  await first.setViewportSize({ width: 1600, height: 1200 });
  await first.evaluate(() => window.scrollTo(0, 0));
  await first.screenshot({ path: path.join(artifactsDir, 'interface-with-target.png') });

  // Another of the satellite's modes, chosen in the second tab.
  await second.selectOption('#target-mode-select', 'Mode V TLM');
  await until(async () => (await first.inputValue('#target-mode-select')) === 'Mode V TLM', 'the mode in the first tab');
  assert.equal(traffic.events.at(-1).payload.mode, 'Mode V TLM');
  assert.equal(traffic.events.at(-1).payload.aos_time, aosTime);

  // A third tab opened later reads the target from the station.
  const third = await openInterface(context, server);
  await textIs(third.locator('#target-mission'), pass.satellite_name);

  // Clearing it in the second tab clears it everywhere.
  await second.click('#target-clear');
  for (const page of [first, second, third]) {
    await textIs(page.locator('#target-body .empty'), 'No target selected — pick a pass below.');
    assert.equal(await page.locator('#passes-body tr.pass.is-target').count(), 0);
  }
  assert.deepEqual([...first.errors, ...second.errors, ...third.errors], []);
  await context.close();
});

test('a failed refresh shows the station\'s error beneath the operator\'s words and keeps the old cache', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  const traffic = page.traffic;
  await withElements(page);

  const cases = [
    { status: 503, body: '  Service down for maintenance\n', contentType: 'text/plain', exact: 'CelesTrak request failed (503 Service Unavailable): Service down for maintenance', headline: /^CelesTrak refused the request \(503 Service Unavailable\) -- still using elements from / },
    { status: 200, body: '[{"OBJECT_NAME": "BROKEN"}]', contentType: 'application/json', starts: 'parsing CelesTrak response failed: ', headline: /^CelesTrak's answer could not be read -- still using elements from / },
  ];
  for (const c of cases) {
    service.respond = () => c;
    const answered = traffic.answers.length;
    await page.click('#tle-refresh');
    const answer = await until(
      () => traffic.answers.slice(answered).find((a) => a.cmd === 'refresh_tle_cache'),
      'the refresh answer',
    );
    assert.equal(answer.ok, false);
    if (c.exact) {
      assert.equal(answer.error, c.exact);
    } else {
      assert.ok(answer.error.startsWith(c.starts), answer.error);
    }
    await textIs(page.locator('#tle-error'), answer.error);
    assert.match(await page.textContent('#tle-failure'), c.headline);
    assert.equal(await page.getAttribute('#tle-message', 'data-kind'), 'error');
    await textIs(page.locator('#tle-count'), '3');
    assert.equal(await page.isEnabled('#tle-refresh'), true);
  }
  await context.close();
});
