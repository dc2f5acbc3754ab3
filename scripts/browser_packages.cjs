// Installs the packages pinned in a package-lock.json into the node_modules
// folder beside it, without npm: each package's tarball is fetched from the
// registry with curl, checked against the lock file's integrity hash, and
// unpacked with tar. The browser tests need two packages with no
// dependencies of their own, so this spares a fresh machine Debian's npm
// and the few hundred packages it brings.
// Usage: node scripts/browser_packages.cjs path/to/package-lock.json
'use strict';

const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const defaultRegistry = 'https://registry.npmjs.org';

// The packages of a lock file (version 2 or 3): where each goes under the
// lock file's folder, its name, version, integrity and tarball address.
function lockedPackages(lock, registry = defaultRegistry) {
  if (!lock || typeof lock.packages !== 'object' || lock.packages === null) {
    throw new Error('the lock file has no "packages" (lockfileVersion 2 or later is needed)');
  }
  const base = registry.replace(/\/+$/, '');
  const out = [];
  for (const [where, entry] of Object.entries(lock.packages)) {
    if (where === '' || entry.link) {
      continue;
    }
    // Only plain nested node_modules paths, so nothing lands outside.
    const segment = '(@[a-z0-9][\\w.-]*/)?[a-z0-9][\\w.-]*';
    if (!new RegExp(`^node_modules/${segment}(/node_modules/${segment})*$`, 'i').test(where)) {
      throw new Error(`cannot read the lock file's entry "${where}"`);
    }
    const name = entry.name || where.slice(where.lastIndexOf('node_modules/') + 'node_modules/'.length);
    if (!new RegExp(`^${segment}$`, 'i').test(name)) {
      throw new Error(`cannot read the lock file's entry "${where}"`);
    }
    if (!entry.version || !/^sha512-[A-Za-z0-9+/]+=*$/.test(entry.integrity || '')) {
      throw new Error(`${name} has no version or no sha512 integrity in the lock file`);
    }
    const plain = name.slice(name.indexOf('/') + 1);
    const tarball = entry.resolved || `${base}/${name}/-/${plain}-${entry.version}.tgz`;
    if (!/^https:\/\//.test(tarball)) {
      throw new Error(`${name} is to come from ${tarball}; only https addresses are fetched`);
    }
    out.push({ where, name, version: entry.version, integrity: entry.integrity, tarball });
  }
  return out;
}

function fetchWithCurl(url, file) {
  execFileSync('curl', ['--fail', '--silent', '--show-error', '--location', '--retry', '3',
    '--proto', '=https', '--output', file, url], { stdio: ['ignore', 'inherit', 'inherit'] });
}

// Installs every package of the lock file into a fresh node_modules beside
// it. `fetch(url, file)` downloads one tarball. Nothing replaces the old
// node_modules unless every package was fetched, checked and unpacked.
function install(lockFile, fetch = fetchWithCurl, registry = defaultRegistry) {
  const dir = path.dirname(path.resolve(lockFile));
  const packages = lockedPackages(JSON.parse(fs.readFileSync(lockFile, 'utf8')), registry);
  const staging = fs.mkdtempSync(path.join(dir, '.node_modules-'));
  fs.chmodSync(staging, 0o755);
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-packages-'));
  try {
    for (const p of packages) {
      const file = path.join(downloads, `${p.name.replace('/', '+')}-${p.version}.tgz`);
      fetch(p.tarball, file);
      const digest = crypto.createHash('sha512').update(fs.readFileSync(file)).digest('base64');
      if (`sha512-${digest}` !== p.integrity) {
        throw new Error(`${p.name} ${p.version} from ${p.tarball} does not match the lock file's ` +
          'integrity hash; nothing was installed');
      }
      const target = path.join(staging, p.where.slice('node_modules/'.length));
      fs.mkdirSync(target, { recursive: true });
      execFileSync('tar', ['-xzf', file, '-C', target, '--strip-components=1', '--no-same-owner'],
        { stdio: ['ignore', 'inherit', 'inherit'] });
      console.log(`installed ${p.name} ${p.version}`);
    }
    const modules = path.join(dir, 'node_modules');
    fs.rmSync(modules, { recursive: true, force: true });
    fs.renameSync(staging, modules);
  } finally {
    fs.rmSync(staging, { recursive: true, force: true });
    fs.rmSync(downloads, { recursive: true, force: true });
  }
}

if (require.main === module) {
  if (process.argv.length !== 3) {
    console.error('usage: node browser_packages.cjs path/to/package-lock.json');
    process.exit(2);
  }
  try {
    install(process.argv[2], fetchWithCurl, process.env.npm_config_registry || defaultRegistry);
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
}

module.exports = { lockedPackages, install };
