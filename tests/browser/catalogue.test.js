// The satellite catalogue: curated entries with their default modes, the
// user's own satellites (add, edit, remove) and the prediction selection.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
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

const row = (page, norad) => page.locator(`#catalogue-body tr[data-norad="${norad}"]`);

async function fillMode(page, index, values) {
  const tr = page.locator(`#usersat-editor tr.mode-row[data-index="${index}"]`);
  for (const [name, value] of Object.entries(values)) {
    const input = tr.locator(`input[name="${name}"]`);
    if (typeof value === 'boolean') {
      await input.setChecked(value);
    } else {
      await input.fill(value);
    }
  }
}

test('curated satellites are listed with their default modes', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await until(async () => (await page.locator('#catalogue-body tr').count()) === 34, '34 curated rows');
  await textIs(
    page.locator('#cat-selection-note'),
    'No selection: passes are predicted for all 34 catalogue satellites.',
  );

  const so50 = row(page, 27607);
  await textIs(so50.locator('.sat-name'), 'SAUDISAT 1C (SO-50)');
  await textIs(so50.locator('.notes'), 'AMSAT status: FM');
  await textIs(so50.locator('.link.down'), '↓ 436.795 FM');
  await textIs(so50.locator('.link.up'), '↑ 145.850 FM');
  await textIs(so50.locator('.badge.tone'), '67.0 Hz');
  await textIs(so50.locator('.count'), '+1');
  await textIs(row(page, 69920).locator('.mode'), 'no operating modes'); // MARINA
  await textIs(row(page, 26931).locator('.badge.inv'), 'INV'); // PCSAT, inverting
  await textIs(row(page, 25544).locator('.count'), '+40'); // ISS, 41 modes

  await page.fill('#cat-filter', 'so-50');
  await until(async () => (await page.locator('#catalogue-body tr:visible').count()) === 1, 'one row after filtering');
  await page.fill('#cat-filter', '');
  await context.close();
});

test('own satellites: add, edit and remove, kept by the station', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  const traffic = page.traffic;
  await row(page, 25544).waitFor();

  // Add, first with a missing NORAD number and a bad frequency.
  await page.click('#cat-add');
  await page.fill('#us-name', 'TESTSAT-1');
  await page.click('#us-add-mode');
  await fillMode(page, 0, { mode_name: 'Mode V/U FM', rx_freq_mhz: '435.5', rx_mode: 'FM', tx_freq_mhz: '-145.9', tx_mode: 'FM', tx_tone_hz: '67' });
  await page.click('#us-save');
  await textIs(page.locator('#usersat-editor .field-error[data-for="norad_id"]'), 'The NORAD number is a whole number from 1 to 999999999.');
  await textIs(page.locator('#usersat-editor tr.mode-row[data-index="0"] td.c-freq .field-error').nth(1), 'A frequency in MHz above 0.');
  assert.equal(traffic.lastRequest('upsert_user_satellite'), undefined);

  await page.fill('#us-norad', '99001');
  await page.fill('#us-notes', 'cubesat under test');
  await fillMode(page, 0, { tx_freq_mhz: '145.9' });
  await page.click('#us-save');
  await page.locator('#usersat-editor').waitFor({ state: 'detached' });

  const added = row(page, 99001);
  await textIs(added.locator('.sat-name'), 'TESTSAT-1');
  await textIs(added.locator('.badge.own'), 'own');
  await textIs(added.locator('.link.down'), '↓ 435.500 FM');
  await textIs(added.locator('.link.up'), '↑ 145.900 FM');
  await textIs(added.locator('.badge.tone'), '67.0 Hz');
  await textIs(page.locator('#cat-message'), 'Saved TESTSAT-1 (NORAD 99001).');
  assert.deepEqual(server.readSettings('user_satellites.json'), [
    {
      name: 'TESTSAT-1',
      norad_id: 99001,
      notes: 'cubesat under test',
      modes: [
        { mode_name: 'Mode V/U FM', rx_freq_mhz: 435.5, rx_mode: 'FM', tx_freq_mhz: 145.9, tx_mode: 'FM', tx_tone_hz: 67, invert: false, notes: null },
      ],
    },
  ]);

  // Edit: rename, add an inverting linear mode and make it the default.
  await added.getByRole('button', { name: 'Edit' }).click();
  assert.equal(await page.inputValue('#us-norad'), '99001');
  assert.equal(await page.getAttribute('#us-norad', 'readonly'), '');
  assert.equal(await page.inputValue('#usersat-editor tr.mode-row[data-index="0"] input[name="tx_tone_hz"]'), '67');
  await page.fill('#us-name', 'TESTSAT-1B');
  await page.click('#us-add-mode');
  await fillMode(page, 1, { mode_name: 'Mode U/V Linear', rx_freq_mhz: '145.95', rx_mode: 'USB', tx_freq_mhz: '435.85', tx_mode: 'LSB', invert: true });
  await page.locator('#usersat-editor tr.mode-row[data-index="1"] button[title^="make this the default"]').click();
  await page.click('#us-save');
  await page.locator('#usersat-editor').waitFor({ state: 'detached' });

  await textIs(added.locator('.sat-name'), 'TESTSAT-1B');
  await textIs(added.locator('.link.down'), '↓ 145.950 USB');
  await textIs(added.locator('.badge.inv'), 'INV');
  await textIs(added.locator('.count'), '+1');
  const edited = server.readSettings('user_satellites.json');
  assert.equal(edited.length, 1);
  assert.equal(edited[0].name, 'TESTSAT-1B');
  assert.deepEqual(edited[0].modes.map((m) => [m.mode_name, m.invert]), [['Mode U/V Linear', true], ['Mode V/U FM', false]]);

  // Another tab sees the own satellite; it removes it (two clicks).
  const other = await openInterface(context, server);
  const there = row(other, 99001);
  await textIs(there.locator('.sat-name'), 'TESTSAT-1B');
  const remove = there.getByRole('button', { name: 'Remove' });
  await remove.click();
  await textIs(there.locator('button.danger'), 'Confirm remove');
  assert.deepEqual(server.readSettings('user_satellites.json').length, 1);
  await there.locator('button.danger').click();
  await there.waitFor({ state: 'detached' });
  await textIs(other.locator('#cat-message'), 'Removed TESTSAT-1B (NORAD 99001) from your satellites.');
  assert.deepEqual(server.readSettings('user_satellites.json'), []);
  assert.deepEqual([...page.errors, ...other.errors], []);
  await context.close();
});

test('customising a curated satellite makes an own entry that takes its place', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  const iss = row(page, 25544);
  await iss.getByRole('button', { name: 'Customise' }).click();
  assert.equal(await page.inputValue('#us-name'), 'ISS (ZARYA)');
  assert.equal(await page.locator('#usersat-editor tr.mode-row').count(), 41);
  await textIs(page.locator('#usersat-editor .id-note'), "NORAD 25544 is in the curated list: your entry's name and modes take its place.");
  await page.fill('#us-name', 'My ISS');
  await page.click('#us-save');
  await page.locator('#usersat-editor').waitFor({ state: 'detached' });

  await textIs(iss.locator('.sat-name'), 'My ISS');
  await textIs(iss.locator('.badge.own'), 'own · replaces curated');
  assert.equal(await page.locator('#catalogue-body tr[data-norad="25544"]').count(), 1);
  const stored = server.readSettings('user_satellites.json');
  assert.equal(stored[0].name, 'My ISS');
  assert.equal(stored[0].modes.length, 41);

  await iss.getByRole('button', { name: 'Remove' }).click();
  await iss.getByRole('button', { name: 'Confirm remove' }).click();
  await textIs(iss.locator('.sat-name'), 'ISS (ZARYA)');
  await textIs(iss.locator('.badge'), 'curated');
  await context.close();
});

test('the prediction selection is stored in the order picked and can be cleared', async () => {
  const context = await browser.newContext();
  const page = await openInterface(context, server);
  await row(page, 27607).waitFor();
  assert.equal(existsSync(path.join(server.settingsDir, 'selected_satellites.json')), false);

  await row(page, 27607).locator('td.pick input').check();
  await until(() => row(page, 27607).locator('td.pick input').isEnabled(), 'SO-50 saved');
  await row(page, 25544).locator('td.pick input').check();
  await textIs(page.locator('#cat-selection-note'), '2 of 34 satellites selected for pass prediction.');
  assert.deepEqual(server.readSettings('selected_satellites.json'), { norad_ids: [27607, 25544] });

  const other = await openInterface(context, server);
  await until(() => row(other, 25544).locator('td.pick input').isChecked(), 'selection shown in a new tab');
  assert.equal(await row(other, 43017).locator('td.pick input').isChecked(), false);

  await row(other, 27607).locator('td.pick input').uncheck();
  await textIs(other.locator('#cat-selection-note'), '1 of 34 satellites selected for pass prediction.');
  assert.deepEqual(server.readSettings('selected_satellites.json'), { norad_ids: [25544] });

  // Clearing asks first; saying no keeps the selection.
  other.once('dialog', (d) => d.dismiss());
  await other.click('#cat-select-none');
  await textIs(other.locator('#cat-selection-note'), '1 of 34 satellites selected for pass prediction.');
  assert.deepEqual(server.readSettings('selected_satellites.json'), { norad_ids: [25544] });
  other.once('dialog', (d) => d.accept());
  await other.click('#cat-select-none');
  await textIs(other.locator('#cat-selection-note'), 'No selection: passes are predicted for all 34 catalogue satellites.');
  assert.deepEqual(server.readSettings('selected_satellites.json'), { norad_ids: [] });
  await context.close();
});
