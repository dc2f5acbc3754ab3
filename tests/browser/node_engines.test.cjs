// The bootstrap's reading of "engines.node" ranges in the lock file.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { satisfies } = require('../../scripts/node_engines.cjs');

test('ranges as packages write them', () => {
  const cases = [
    ['v18.20.4', '>=18', true],
    ['v18.20.4', '>=20', false],
    ['v20.0.0', '>=20', true],
    ['v18.20.4', '>=18.12.0', true],
    ['v18.11.9', '>=18.12', false],
    ['v18.20.4', '^18.17.0 || >=20.5.0', true],
    ['v19.1.0', '^18.17.0 || >=20.5.0', false],
    ['v20.4.0', '^18.17.0 || >=20.5.0', false],
    ['v22.1.0', '^18.17.0 || >=20.5.0', true],
    ['v16.20.2', '>= 16', true],
    ['v14.0.0', '>= 16', false],
    ['v18.20.4', '18.x', true],
    ['v19.0.0', '18.x', false],
    ['v18.20.4', '~18.20.1', true],
    ['v18.21.0', '~18.20.1', false],
    ['v18.20.4', '>=14 <19', true],
    ['v19.0.0', '>=14 <19', false],
    ['v18.20.4', '16 - 18', true],
    ['v19.0.0', '16 - 18', false],
    ['v18.20.4', '*', true],
    ['v0.12.0', '>0.10', true],
    ['v0.10.9', '>0.10', false],
    ['v18.20.4', 'node >= banana', null],
  ];
  for (const [version, range, expected] of cases) {
    assert.strictEqual(satisfies(version, range), expected, `${version} against "${range}"`);
  }
});

test('the checker names each package that refuses this Node and fails', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-engines-'));
  try {
    const lock = path.join(dir, 'package-lock.json');
    const major = Number(process.versions.node.split('.')[0]);
    fs.writeFileSync(lock, JSON.stringify({
      lockfileVersion: 3,
      packages: {
        '': { name: 'x', engines: { node: `>=${major + 1}` } },
        'node_modules/old-enough': { version: '1.0.0', engines: { node: `>=${major}` } },
        'node_modules/@scope/too-new': { version: '2.1.0', engines: { node: `>=${major + 1}` } },
      },
    }));
    const script = path.join(__dirname, '../../scripts/node_engines.cjs');
    let failure = null;
    try {
      execFileSync(process.execPath, [script, lock], { encoding: 'utf8' });
    } catch (err) {
      failure = err;
    }
    assert.ok(failure, 'the checker accepted a package that needs a newer Node');
    assert.strictEqual(failure.status, 1);
    assert.match(failure.stdout, new RegExp(`^@scope/too-new 2\\.1\\.0 needs Node\\.js >=${major + 1}, this is ${process.version}$`, 'm'));
    assert.doesNotMatch(failure.stdout, /old-enough/);

    fs.writeFileSync(lock, JSON.stringify({
      lockfileVersion: 3,
      packages: { 'node_modules/old-enough': { version: '1.0.0', engines: { node: `>=${major}` } } },
    }));
    assert.strictEqual(execFileSync(process.execPath, [script, lock], { encoding: 'utf8' }), '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
