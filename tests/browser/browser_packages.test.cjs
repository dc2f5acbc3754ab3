// The bootstrap's installer of the browser tests' packages, on tarballs made
// here: what it fetches, what it refuses, and what it leaves behind.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { lockedPackages, install } = require('../../scripts/browser_packages.cjs');

test('tarball addresses from the lock file', () => {
  const lock = {
    lockfileVersion: 3,
    packages: {
      '': { name: 'x', devDependencies: {} },
      'node_modules/playwright-core': { version: '1.61.1', integrity: 'sha512-AAAA' },
      'node_modules/@scope/tool': { version: '2.0.0', integrity: 'sha512-BBBB' },
      'node_modules/a/node_modules/b': { version: '0.1.0', integrity: 'sha512-CCCC' },
      'node_modules/pinned': {
        version: '3.0.0',
        integrity: 'sha512-DDDD',
        resolved: 'https://mirror.example/pinned-3.0.0.tgz',
      },
    },
  };
  assert.deepStrictEqual(
    lockedPackages(lock, 'https://registry.example/').map((p) => [p.where, p.tarball]),
    [
      ['node_modules/playwright-core',
        'https://registry.example/playwright-core/-/playwright-core-1.61.1.tgz'],
      ['node_modules/@scope/tool', 'https://registry.example/@scope/tool/-/tool-2.0.0.tgz'],
      ['node_modules/a/node_modules/b', 'https://registry.example/b/-/b-0.1.0.tgz'],
      ['node_modules/pinned', 'https://mirror.example/pinned-3.0.0.tgz'],
    ]);

  const refused = [
    [{ 'node_modules/p': { version: '1.0.0', integrity: 'sha1-AAAA' } }, /no sha512 integrity/],
    [{ 'node_modules/p': { integrity: 'sha512-AAAA' } }, /no version/],
    [{ 'node_modules/p': { version: '1.0.0', integrity: 'sha512-AAAA', resolved: 'http://x/p.tgz' } },
      /only https/],
    [{ 'node_modules/../../etc': { version: '1.0.0', integrity: 'sha512-AAAA' } },
      /cannot read the lock file's entry/],
    [{ 'node_modules/a/../../../etc/node_modules/b': { version: '1.0.0', integrity: 'sha512-AAAA' } },
      /cannot read the lock file's entry/],
  ];
  for (const [packages, message] of refused) {
    assert.throws(() => lockedPackages({ packages }), message);
  }
  assert.throws(() => lockedPackages({ lockfileVersion: 1, dependencies: {} }), /no "packages"/);
});

function workspace(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-packages-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A tarball as the registry serves one: everything under "package/".
function tarball(dir, name, files) {
  const src = path.join(dir, `src-${name}`, 'package');
  fs.mkdirSync(src, { recursive: true });
  for (const [file, text] of Object.entries(files)) {
    fs.writeFileSync(path.join(src, file), text);
  }
  const out = path.join(dir, `${name}.tgz`);
  execFileSync('tar', ['-czf', out, '-C', path.dirname(src), 'package']);
  const integrity = 'sha512-' + crypto.createHash('sha512').update(fs.readFileSync(out)).digest('base64');
  return { file: out, integrity };
}

test('installs checked packages and replaces the old node_modules', (t) => {
  const dir = workspace(t);
  const one = tarball(dir, 'one', { 'package.json': '{"name":"one"}', 'index.js': 'one' });
  const two = tarball(dir, 'two', { 'package.json': '{"name":"two"}' });
  const lock = path.join(dir, 'package-lock.json');
  fs.writeFileSync(lock, JSON.stringify({
    lockfileVersion: 3,
    packages: {
      '': {},
      'node_modules/one': { version: '1.0.0', integrity: one.integrity },
      'node_modules/two': { version: '2.0.0', integrity: two.integrity },
    },
  }));
  fs.mkdirSync(path.join(dir, 'node_modules', 'stale'), { recursive: true });

  const fetched = [];
  install(lock, (url, file) => {
    fetched.push(url);
    fs.copyFileSync(url.includes('/one/') ? one.file : two.file, file);
  }, 'https://registry.example');

  assert.deepStrictEqual(fetched, [
    'https://registry.example/one/-/one-1.0.0.tgz',
    'https://registry.example/two/-/two-2.0.0.tgz',
  ]);
  assert.strictEqual(fs.readFileSync(path.join(dir, 'node_modules/one/index.js'), 'utf8'), 'one');
  assert.ok(fs.existsSync(path.join(dir, 'node_modules/two/package.json')));
  assert.ok(!fs.existsSync(path.join(dir, 'node_modules/stale')));
  assert.deepStrictEqual(fs.readdirSync(dir).filter((f) => f.startsWith('.node_modules')), []);
});

test('a tarball that does not match its hash installs nothing', (t) => {
  const dir = workspace(t);
  const good = tarball(dir, 'good', { 'package.json': '{}' });
  const evil = tarball(dir, 'evil', { 'package.json': '{"evil":true}' });
  const lock = path.join(dir, 'package-lock.json');
  fs.writeFileSync(lock, JSON.stringify({
    lockfileVersion: 3,
    packages: {
      'node_modules/good': { version: '1.0.0', integrity: good.integrity },
      'node_modules/bad': { version: '1.0.0', integrity: good.integrity },
    },
  }));
  fs.mkdirSync(path.join(dir, 'node_modules', 'kept'), { recursive: true });

  assert.throws(
    () => install(lock, (url, file) => fs.copyFileSync(url.includes('/bad/') ? evil.file : good.file, file)),
    /bad 1\.0\.0 from .* does not match the lock file's integrity hash; nothing was installed/);
  assert.deepStrictEqual(fs.readdirSync(path.join(dir, 'node_modules')), ['kept']);
  assert.deepStrictEqual(fs.readdirSync(dir).filter((f) => f.startsWith('.node_modules')), []);
});
