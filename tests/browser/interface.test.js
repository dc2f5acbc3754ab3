// The interface as an operator meets it on a first day: where passes go,
// one station across tabs, a target that stays true, refreshes that never
// lose elements, narrow windows and phones, and an accessibility scan.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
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

const require = createRequire(import.meta.url);

let rig;
let service;
let server;
let browser;

before(async () => {
  rig = await startRig({ elements: true });
  ({ service, server, browser } = rig);
  // A station with elements, as every test here starts from.
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await page.fill('#gs-name', 'Test Loft');
  await page.fill('#gs-lat', '51.5');
  await page.fill('#gs-lon', '-0.12');
  await page.fill('#gs-alt', '35');
  await page.click('#gs-save');
  await textIs(page.locator('#gs-grid'), 'IO91wm');
  await page.click('#tle-refresh');
  await textIs(page.locator('#tle-count'), '3');
  await context.close();
});

after(() => rig?.stop());

const passRows = (page) => page.locator('#passes-body tr.pass');

async function showPasses(page, hours = 24, minEl = 0) {
  await page.selectOption('#passes-hours', String(hours));
  await page.fill('#passes-min-el', String(minEl));
  const sent = page.traffic.requests.length;
  await page.click('#passes-refresh');
  const answer = await until(() => {
    const req = page.traffic.requests.slice(sent).filter((r) => r.cmd === 'get_passes').at(-1);
    return req && page.traffic.answers.find((a) => a.id === req.id);
  }, 'the pass table');
  assert.equal(answer.ok, true, answer.error);
  await until(async () => (await passRows(page).count()) === answer.result.length, 'rows');
  // Every row's details have arrived.
  await until(async () => (await page.locator('#passes-body tr.pass:not([data-max-el])').count()) === 0, 'pass details');
  return answer.result;
}

// Makes the first pass that is not already the target the target.
async function pickFirst(page) {
  await page.locator('#passes-body tr.pass:not(.is-target)').first().getByRole('button', { name: /^Set target/ }).click();
}

// Makes the highest pass of the table the target: one that a station moved a
// few hundred kilometres still sees, whatever the hour the test runs at.
async function pickHighest(page) {
  const rows = page.locator('#passes-body tr.pass:not(.is-target)');
  const heights = await rows.evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.maxEl)));
  const best = heights.indexOf(Math.max(...heights));
  await rows.nth(best).getByRole('button', { name: /^Set target/ }).click();
}

async function saveStation(page, fields) {
  for (const [id, value] of Object.entries(fields)) {
    await page.fill(id, value);
  }
  await page.click('#gs-save');
  await textIs(page.locator('#gs-message'), 'Station saved.');
}

test('each pass shows where it goes and a refined maximum that stays put between searches', async () => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await openInterface(context, server);
  const seen = new Map(); // norad|aos minute -> refined maximum
  for (let round = 0; round < 3; round++) {
    const passes = await showPasses(page);
    for (let i = 0; i < passes.length; i++) {
      const pass = passes[i];
      const tr = passRows(page).nth(i);
      const direction = (await tr.locator('.direction').textContent()).trim();
      // A pass still up at the end of the search has no LOS, so no set direction.
      const setting = pass.los_time == null ? '…' : '[NESW]{1,3}';
      assert.match(direction, new RegExp(`^[NESW]{1,3} → ${setting}, \\d{1,2}°$`), direction);
      const refined = Number(await tr.getAttribute('data-max-el'));
      // The sampled maximum never exceeds the refined one, and the table
      // shows the refined one.
      // (Both come from a propagator that sees whole milliseconds, so they
      // may differ by a few millionths of a degree either way.)
      assert.ok(refined + 1e-4 >= pass.max_elevation_deg, `${refined} < ${pass.max_elevation_deg}`);
      assert.equal((await tr.locator('.elev-value').textContent()).trim(), `${refined.toFixed(1)}°`);
      assert.equal(direction.split(', ')[1], `${Math.round(refined)}°`);
      const key = `${pass.norad_id}|${Math.round(parseUtc(pass.aos_time) / 60000)}`;
      if (seen.has(key)) {
        assert.ok(Math.abs(seen.get(key) - refined) < 0.01, `${key}: ${seen.get(key)} then ${refined}`);
      }
      seen.set(key, refined);
    }
  }

  // The target takes the refined maximum.
  const tr = page.locator('#passes-body tr.pass:not(.is-target)').first();
  const [pass, refined] = await tr.evaluate((node) => [node._pass, Number(node.dataset.maxEl)]);
  await tr.getByRole('button', { name: /^Set target/ }).click();
  const sent = await until(() => page.traffic.lastRequest('set_mission_status'), 'set_mission_status');
  assert.equal(sent.args.maxElevationDeg, refined);
  assert.equal(sent.args.noradId, pass.norad_id);
  await page.click('#target-clear');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the pass table fits at 1024 px and the page never scrolls sideways down to 320 px', async () => {
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  const page = await openInterface(context, server);
  await showPasses(page);
  await pickFirst(page);
  await page.locator('#target-mission').waitFor();
  for (const width of [1440, 1024, 390, 320]) {
    await page.setViewportSize({ width, height: 800 });
    const sizes = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      inner: window.innerWidth,
      wraps: [...document.querySelectorAll('.table-wrap')].map((w) => w.scrollWidth - w.clientWidth),
      buttons: [...document.querySelectorAll('#passes-body .pick-target')]
        .filter((b) => b.offsetParent !== null)
        .map((b) => b.getBoundingClientRect().right),
    }));
    assert.ok(sizes.page <= sizes.inner, `${width} px: the page is ${sizes.page} px wide`);
    assert.deepEqual(sizes.wraps.filter((d) => d > 0), [], `${width} px: a table scrolls sideways`);
    assert.ok(sizes.buttons.length > 0 && sizes.buttons.every((r) => r <= sizes.inner), `${width} px: ${sizes.buttons}`);
  }
  // On a phone the target and the passes come first, and what can be
  // touched is at least 44 px high.
  await page.setViewportSize({ width: 390, height: 844 });
  const tops = await page.evaluate(() =>
    ['#target-panel', '#passes-panel', '#station-panel', '#elements-panel'].map((s) => document.querySelector(s).getBoundingClientRect().top));
  assert.ok(tops[0] < tops[1] && tops[1] < tops[2] && tops[1] < tops[3], String(tops));
  const small = await page.evaluate(() =>
    [...document.querySelectorAll('button, select, input:not([type="checkbox"])')]
      .filter((n) => n.offsetParent !== null && n.closest('.switch') === null)
      .filter((n) => n.getBoundingClientRect().height < 44)
      .map((n) => n.id || n.textContent.trim()));
  assert.deepEqual(small, []);
  // The grid square no longer covers the clock.
  const [grid, clock] = await page.evaluate(() =>
    ['#hdr-grid', '.clocks'].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    }));
  const overlap = grid.left < clock.right && clock.left < grid.right && grid.top < clock.bottom && clock.top < grid.bottom;
  assert.equal(overlap, false, JSON.stringify({ grid, clock }));
  await page.click('#target-clear');
  await context.close();
});

test('a station moved in one tab reaches the other, and a target chosen before is marked stale', async () => {
  const context = await browser.newContext();
  const a = await openInterface(context, server);
  const b = await openInterface(context, server);
  await showPasses(b);
  await pickHighest(b);
  await b.locator('#target-mission').waitFor();
  assert.equal(await b.getAttribute('#target-panel', 'data-stale'), 'false');

  const before = b.traffic.requests.filter((r) => r.cmd === 'get_passes').length;
  await saveStation(a, { '#gs-lat': '48.1', '#gs-lon': '11.6' });
  // Tab B follows: its form, its grid square, its passes.
  await until(async () => (await b.inputValue('#gs-lat')) === '48.1', 'the latitude in tab B');
  await textIs(b.locator('#hdr-grid'), 'JN58tc');
  await until(() => b.traffic.requests.filter((r) => r.cmd === 'get_passes').length > before, 'tab B predicts again');
  await until(async () => (await b.getAttribute('#target-panel', 'data-stale')) === 'true', 'the target marked stale');
  assert.match(await b.textContent('#target-note'), /^Stale: the station moved since this target was chosen/);
  // Tab A, which moved the station, says the same.
  await until(async () => (await a.getAttribute('#target-panel', 'data-stale')) === 'true', 'stale in tab A');

  // An edit under way in B is kept, with a warning, when A saves again.
  await b.fill('#gs-name', 'Edited in B');
  await saveStation(a, { '#gs-lat': '48.2' });
  await until(async () => /changed in another tab/.test(await b.textContent('#gs-message')), 'the warning in tab B');
  assert.equal(await b.inputValue('#gs-name'), 'Edited in B');
  await b.click('#gs-take-new');
  assert.equal(await b.inputValue('#gs-lat'), '48.2');

  // Taking the pass again from the new table makes the target current.
  await showPasses(b);
  await b.click('#target-repick');
  await until(async () => (await b.getAttribute('#target-panel', 'data-stale')) === 'false'
    || (await b.textContent('#target-message')), 'the target current again');
  assert.equal(await b.getAttribute('#target-panel', 'data-stale'), 'false', await b.textContent('#target-message'));
  await saveStation(a, { '#gs-lat': '51.5', '#gs-lon': '-0.12' });
  await b.click('#target-clear');
  assert.deepEqual([...a.errors, ...b.errors], []);
  await context.close();
});

test('a refresh shows in every tab, and an empty answer is refused with the cache kept', async () => {
  const context = await browser.newContext();
  const a = await openInterface(context, server);
  const b = await openInterface(context, server);
  const normal = service.respond;
  try {
    service.respond = () => ({ ...normal(), delayMs: 1500 });
    const requests = service.requests.length;
    await a.click('#tle-refresh');
    await b.locator('#tle-progress').waitFor({ state: 'visible' });
    assert.match(await b.textContent('#tle-progress-label'), /started in another tab/);
    assert.equal(await b.isDisabled('#tle-refresh'), true);
    await textIs(b.locator('#tle-message'), 'Refreshed: 3 element sets.');
    await textIs(a.locator('#tle-message'), 'Refreshed: 3 element sets.');
    assert.equal(service.requests.length, requests + 1);

    const cases = [
      { body: '[]', error: 'CelesTrak answered with no element sets -- the cached elements were kept', headline: 'CelesTrak sent no element sets' },
      { status: 503, body: '<html><body><h1>503</h1><p>down for maintenance</p></body></html>', contentType: 'text/html', headline: 'CelesTrak refused the request (503 Service Unavailable)' },
    ];
    for (const c of cases) {
      service.respond = () => ({ status: 200, contentType: 'application/json', ...c });
      const sentBefore = a.traffic.requests.length;
      await a.click('#tle-refresh');
      const answer = await until(() => {
        const req = a.traffic.requests.slice(sentBefore).find((r) => r.cmd === 'refresh_tle_cache');
        return req && a.traffic.answers.find((x) => x.id === req.id);
      }, 'the answer');
      assert.equal(answer.ok, false);
      if (c.error) {
        assert.equal(answer.error, c.error);
      }
      for (const page of [a, b]) {
        await until(async () => (await page.locator('#tle-failure').count()) === 1, 'the failure shown');
        const summary = (await page.textContent('#tle-failure')).trim();
        assert.match(summary, new RegExp(`^${c.headline.replace(/[()]/g, '\\$&')} -- still using elements from \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC, (just now|.* old)\\.$`), summary);
        // The station's text is there beneath, without the page's markup.
        const detail = (await page.textContent('#tle-error')).trim();
        assert.ok(!detail.includes('<'), detail);
        assert.ok(detail.startsWith(c.error ?? 'CelesTrak request failed (503 Service Unavailable):'), detail);
        await textIs(page.locator('#tle-count'), '3');
      }
    }
  } finally {
    service.respond = normal;
  }
  assert.deepEqual([...a.errors, ...b.errors], []);
  await context.close();
});

test('a selected satellite without elements is named, and an own satellite keeps its own name', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await page.locator('#catalogue-body tr[data-norad="39444"] td.pick input').check();
  await until(() => page.locator('#catalogue-body tr[data-norad="39444"] td.pick input').isEnabled(), 'AO-73 selected');
  await page.locator('#catalogue-body tr[data-norad="25544"] td.pick input').check();
  await showPasses(page);
  await page.locator('#passes-missing').waitFor();
  assert.match(await page.textContent('#passes-missing'), /^No passes can be predicted for .*\(39444\): has no element set in the cache\./);
  await textIs(page.locator('#catalogue-body tr[data-norad="39444"] .badge.missing'), 'no elements');
  await until(async () => /^epoch .* old$|^epoch just now$/.test((await page.textContent('#catalogue-body tr[data-norad="25544"] td.elements')).trim()), 'the ISS element age');

  const own = { name: 'Loft ISS', norad_id: 25544, notes: null, modes: [] };
  await page.evaluate(async (entry) => {
    // Saved as another tab would save it: the event brings it here.
    const ws = new WebSocket(`ws://${location.host}/ws`);
    await new Promise((r) => ws.addEventListener('open', r));
    ws.send(JSON.stringify({ id: 'x', cmd: 'upsert_user_satellite', args: { entry } }));
    await new Promise((r) => ws.addEventListener('message', r));
    ws.close();
  }, own);
  await until(async () => (await passRows(page).filter({ hasText: 'Loft ISS' }).count()) > 0, 'the own name in the pass table');
  await textIs(passRows(page).filter({ hasText: 'Loft ISS' }).first().locator('.elset-name'), 'elements: ISS (ZARYA)');

  // Clearing the selection asks first.
  page.once('dialog', (d) => d.dismiss());
  await page.click('#cat-select-none');
  assert.match(await page.textContent('#cat-selection-note'), /^2 of /);
  page.once('dialog', (d) => d.accept());
  await page.click('#cat-select-none');
  await until(async () => /^No selection/.test(await page.textContent('#cat-selection-note')), 'the selection cleared');
  await page.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    ws.addEventListener('open', () => ws.send(JSON.stringify({ id: 'y', cmd: 'remove_user_satellite', args: { noradId: 25544 } })));
    ws.addEventListener('message', () => { ws.close(); resolve(); });
  }));
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('after a restart of the station the tab offers its last target back', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await showPasses(page);
  await pickFirst(page);
  const chosen = (await page.textContent('#target-mission')).trim();

  await server.stop({ keepHome: true });
  server = await rig.startServer({ home: server.home, port: server.port });
  await page.locator('#target-restore').waitFor({ timeout: 30000 });
  assert.match(await page.textContent('#target-note'), /^The station has no target/);
  await page.click('#target-restore');
  await textIs(page.locator('#target-mission'), chosen);
  assert.equal(await page.isHidden('#target-note'), true);
  await page.click('#target-clear');
  await context.close();
});

test('small things: long durations, one clock in UTC, Escape and Cancel in the editor', async () => {
  const context = await browser.newContext({ timezoneId: 'UTC' });
  const page = await openInterface(context, server);
  const texts = await page.evaluate(async () => {
    const f = await import('/js/format.js');
    return [f.minutesSeconds((343 * 60 + 6) * 1000), f.minutesSeconds(754000), f.compass(224), f.compass(359)];
  });
  assert.deepEqual(texts, ['5:43:06', '12:34', 'SW', 'N']);
  assert.equal(await page.isHidden('#clock-local-wrap'), true);
  await showPasses(page);
  assert.equal(await page.locator('#passes-body .local:visible').count(), 0);

  await page.click('#cat-add');
  await page.fill('#us-name', 'Half typed');
  page.once('dialog', (d) => d.dismiss());
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#us-name'), 'Half typed');
  page.once('dialog', (d) => d.accept());
  await page.keyboard.press('Escape');
  await page.locator('#usersat-editor').waitFor({ state: 'detached' });
  // An untouched editor closes without a question.
  await page.click('#cat-add');
  await page.keyboard.press('Escape');
  await page.locator('#usersat-editor').waitFor({ state: 'detached' });
  assert.match(await page.textContent('label.switch:has(#gs-debug)'), /records every command/);

  // A field's error is tied to it and announced.
  await page.fill('#gs-lat', '95');
  await page.click('#gs-save');
  const described = await page.getAttribute('#gs-lat', 'aria-describedby');
  await textIs(page.locator(`#${described}`), 'Latitude must lie between -90° and 90°.');
  assert.equal(await page.getAttribute(`#${described}`, 'aria-live'), 'polite');
  await page.fill('#gs-lat', '51.5');
  await context.close();
});

test('the main view has no serious accessibility faults; screenshots for a look', async () => {
  for (const [name, viewport] of [['wide', { width: 1440, height: 900 }], ['phone', { width: 390, height: 844 }]]) {
    const context = await browser.newContext({ viewport, timezoneId: 'Europe/Berlin' });
    const page = await openInterface(context, server);
    await showPasses(page, 12, 0);
    await pickFirst(page);
    await page.locator('#target-mission').waitFor();
    await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
    const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
    const serious = violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(serious, [], `${name}`);
    const faviconOk = await page.evaluate(async () => (await fetch(document.querySelector('link[rel="icon"]').href)).ok);
    assert.equal(faviconOk, true);
    assert.equal(await page.locator('h1').count(), 1);
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, `interface-${viewport.width}x${viewport.height}.png`) });
    await page.click('#target-clear');
    await context.close();
  }
});
