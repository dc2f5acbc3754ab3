// The positioner panel against the real server and the simulated GS-232B
// controller: connect, move, E-STOP from the keyboard, and every tab told.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  artifactsDir,
  openInterface,
  startRig,
  textIs,
  until,
} from './harness.js';

const estopRefusal = 'rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first';

let rig;
let server;
let sim;
let browser;

before(async () => {
  // Slow enough that the antenna is still turning when the E-STOP comes.
  rig = await startRig({ gs232b: ['--slew-az', '2', '--slew-el', '2'] });
  ({ server, browser, gs232b: sim } = rig);
});

after(() => rig?.stop());

test('connect from the panel, goto, E-STOP by key stops the controller and every tab shows Disabled', async () => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const a = await openInterface(context, server);
  const b = await openInterface(context, server);

  await a.selectOption('#pos-kind', 'g5500');
  await a.fill('#pos-port', sim.link);
  await a.selectOption('#pos-baud', '9600');
  await a.click('#pos-connect');
  await until(async () => (await a.textContent('#pos-link')).startsWith('Connected'), 'the panel connected');
  assert.equal(server.readSettings('rotator.json').port, sim.link);
  await until(async () => /^\d+\.\d°$/.test(await a.textContent('#pos-az')), 'a live azimuth reading');
  assert.equal(await a.isVisible('#estop'), true, 'E-STOP in view while connected');
  // The other tab finds the connection on its own.
  await b.locator('#estop').waitFor({ state: 'visible', timeout: 20000 });

  await a.fill('#pos-goto-az', '180');
  await a.click('#positioner-panel tr[data-axis="az"] button[data-act="goto"]');
  await until(() => sim.wire().some((line) => line.startsWith('W180 ')), 'the goto on the wire');
  await until(async () => (await sim.status()).az > 2, 'the antenna turning');
  await until(async () => parseFloat(await a.textContent('#pos-az')) > 0, 'the reading following it');

  // Typing X in a field is typing, not an E-STOP.
  await a.fill('#pos-goto-el', '');
  await a.type('#pos-goto-el', 'x');
  assert.equal(a.traffic.requests.some((r) => r.cmd === 'set_drive_state'), false);
  await a.fill('#pos-goto-el', '');

  const wireBefore = sim.wire().length;
  await a.locator('#positioner-title').click();
  await a.keyboard.press('x');
  await until(() => {
    const sent = sim.wire().slice(wireBefore);
    return sent.includes('A') && sent.includes('E');
  }, 'the azimuth and elevation stops on the wire');
  for (const page of [a, b]) {
    await textIs(page.locator('#drive-state'), 'Disabled');
    await textIs(page.locator('#drive-bar-state'), 'Disabled');
  }
  const stopped = await sim.status();
  assert.ok(stopped.az < 179, `stopped short of the target, at ${stopped.az}`);
  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(await sim.status(), stopped, 'the antenna stays where it stopped');

  // A move in the other tab is refused while disabled.
  await b.fill('#pos-goto-az', '90');
  await b.click('#positioner-panel tr[data-axis="az"] button[data-act="goto"]');
  await until(async () => (await b.textContent('#pos-move-message')).includes(estopRefusal), 'the refusal shown');

  // Back to Standby from the second tab; the first follows.
  await b.check('input[name="drive"][value="standby"]');
  await textIs(a.locator('#drive-state'), 'Standby');
  assert.equal(await a.isChecked('input[name="drive"][value="standby"]'), true);

  mkdirSync(artifactsDir, { recursive: true });
  for (const viewport of [{ width: 1440, height: 900 }, { width: 390, height: 844 }]) {
    await a.setViewportSize(viewport);
    await a.locator('#positioner-panel').scrollIntoViewIfNeeded();
    await a.screenshot({ path: path.join(artifactsDir, `positioner-${viewport.width}x${viewport.height}.png`) });
    const overflow = await a.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `no sideways scroll at ${viewport.width} px (${overflow})`);
  }

  await a.click('#pos-disconnect');
  await until(async () => (await a.textContent('#pos-link')) === 'Not connected', 'disconnected');
  assert.equal(await a.isVisible('#estop'), false);
  assert.deepEqual([...a.errors, ...b.errors], []);
  await context.close();
});
