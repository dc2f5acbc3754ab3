// Checks the running Node.js against the "engines.node" range of every
// package pinned in a package-lock.json. Prints one plain line per package
// that will not run and exits 1; exits 0 when all of them accept this Node.
// Usage: node scripts/node_engines.cjs path/to/package-lock.json
'use strict';

var fs = require('fs');

function parseVersion(text) {
  var m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:-[0-9A-Za-z.-]+)?$/.exec(text);
  if (!m) {
    return null;
  }
  var parts = [m[1], m[2], m[3]];
  var nums = [];
  var given = 0;
  for (var i = 0; i < 3; i++) {
    if (parts[i] === undefined || /^[xX*]$/.test(parts[i])) {
      break;
    }
    nums.push(Number(parts[i]));
    given++;
  }
  while (nums.length < 3) {
    nums.push(0);
  }
  return { v: nums, given: given };
}

function compare(a, b) {
  for (var i = 0; i < 3; i++) {
    if (a[i] !== b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

// The first version past a partial one: "18" -> 19.0.0, "18.2" -> 18.3.0.
function bump(p, at) {
  var v = p.v.slice();
  v[at]++;
  for (var i = at + 1; i < 3; i++) {
    v[i] = 0;
  }
  return v;
}

// One comparator ("", ">=18", "^18.12", "~20.1", "18.x") tested against v.
// Returns true, false, or null when it cannot be read.
function satisfiesOne(v, token) {
  if (token === '' || token === '*' || token === 'x' || token === 'X') {
    return true;
  }
  var m = /^(>=|<=|>|<|=|\^|~)?\s*(.+)$/.exec(token);
  if (!m) {
    return null;
  }
  var op = m[1] || '';
  var p = parseVersion(m[2]);
  if (!p) {
    return null;
  }
  if (p.given === 0) {
    return op === '<' || op === '>' ? false : true;
  }
  var c = compare(v, p.v);
  switch (op) {
    case '>=':
      return c >= 0;
    case '>':
      return p.given === 3 ? c > 0 : compare(v, bump(p, p.given - 1)) >= 0;
    case '<':
      return c < 0;
    case '<=':
      return p.given === 3 ? c <= 0 : compare(v, bump(p, p.given - 1)) < 0;
    case '^': {
      var at = p.v[0] !== 0 || p.given === 1 ? 0 : p.v[1] !== 0 || p.given === 2 ? 1 : 2;
      return c >= 0 && compare(v, bump(p, at)) < 0;
    }
    case '~':
      return c >= 0 && compare(v, bump(p, p.given === 1 ? 0 : 1)) < 0;
    default:
      return p.given === 3 ? c === 0 : c >= 0 && compare(v, bump(p, p.given - 1)) < 0;
  }
}

// A whole range: alternatives joined by "||", each a space-separated list of
// comparators or a hyphen range "A - B".
function satisfies(version, range) {
  var v = parseVersion(version).v;
  var alternatives = range.split('||');
  var unreadable = false;
  for (var i = 0; i < alternatives.length; i++) {
    var alt = alternatives[i].trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1');
    var hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(alt);
    var tokens = hyphen ? ['>=' + hyphen[1], '<=' + hyphen[2]] : alt === '' ? [''] : alt.split(/\s+/);
    var all = true;
    for (var j = 0; j < tokens.length && all; j++) {
      var r = satisfiesOne(v, tokens[j]);
      if (r === null) {
        unreadable = true;
        all = false;
      } else {
        all = r;
      }
    }
    if (all) {
      return true;
    }
  }
  return unreadable ? null : false;
}

function main() {
  var lockPath = process.argv[2];
  var lock = JSON.parse(fs.readFileSync(lockPath, 'utf8'));
  var packages = lock.packages || {};
  var bad = 0;
  Object.keys(packages).forEach(function (key) {
    if (key === '') {
      return;
    }
    var entry = packages[key];
    var range = entry.engines && entry.engines.node;
    if (typeof range !== 'string') {
      return;
    }
    var name = key.replace(/^.*node_modules\//, '');
    var ok = satisfies(process.version, range);
    if (ok === false) {
      console.log(name + ' ' + entry.version + ' needs Node.js ' + range + ', this is ' + process.version);
      bad++;
    } else if (ok === null) {
      console.log('note: cannot read the Node.js range "' + range + '" of ' + name + '; not checked');
    }
  });
  process.exit(bad ? 1 : 0);
}

if (require.main === module) {
  main();
}
module.exports = { satisfies: satisfies };
