// Test harness: the real station server in a temporary home, a local stand-in
// for the element service, and Debian's chromium driven by playwright-core.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const executable = path.resolve(
  here,
  process.env.TARNWICK_EXECUTABLE || '../../build/release/server/tarnwick',
);
export const gs232bSimulator = path.resolve(
  here,
  process.env.TARNWICK_GS232B_SIM || '../../build/release/tools/gs232b_sim/tarnwick-gs232b-sim',
);
export const ic9700Simulator = path.resolve(
  here,
  process.env.TARNWICK_IC9700_SIM || '../../build/release/tools/ic9700_sim/ic9700-sim',
);
export const ts2000Simulator = path.resolve(
  here,
  process.env.TARNWICK_TS2000_SIM || '../../build/release/tools/ts2000_sim/ts2000-sim',
);
export const brantleSimulator = path.resolve(
  here,
  process.env.TARNWICK_BRANTLE_SIM || '../../build/release/tools/brantle_sim/tarnwick-brantle-sim',
);
export const artifactsDir = path.join(here, 'artifacts');

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function waitForHttp(url, deadlineMs) {
  let lastError = null;
  while (Date.now() < deadlineMs) {
    try {
      const res = await fetch(url);
      await res.arrayBuffer();
      if (res.ok) {
        return;
      }
      lastError = new Error(`HTTP ${res.status}`);
    } catch (err) {
      lastError = err;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`server at ${url} never answered: ${lastError?.message}`);
}

// Starts the server executable. A second start with the same home and port
// plays a restart of the station. extraEnv adds to its environment.
export async function startServer({ home, port, elementServiceUrl, extraEnv = {} } = {}) {
  const root = home || mkdtempSync(path.join(os.tmpdir(), 'tarnwick-browser-'));
  mkdirSync(path.join(root, 'config'), { recursive: true });
  mkdirSync(path.join(root, 'cache'), { recursive: true });
  const listenPort = port || (await freePort());
  const env = {
    ...process.env,
    TARNWICK_PORT: String(listenPort),
    TARNWICK_BIND: '127.0.0.1',
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (elementServiceUrl) {
    env.TARNWICK_CELESTRAK_URL = elementServiceUrl;
  }
  const proc = spawn(executable, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line within 20 s; stderr: ${stderr}`)), 20000);
    proc.stdout.on('data', (d) => {
      stdout += d;
      const m = /Tarnwick running at (http:\/\/\S+)/.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`server exited (${code ?? signal}) before starting; stderr: ${stderr}`));
    });
  });
  await started;
  const url = `http://127.0.0.1:${listenPort}`;
  await waitForHttp(`${url}/`, Date.now() + 20000);
  return {
    url,
    port: listenPort,
    home: root,
    proc,
    settingsDir: path.join(root, 'config', 'tarnwick'),
    cacheDir: path.join(root, 'cache', 'tarnwick'),
    readSettings(file) {
      return JSON.parse(readFileSync(path.join(root, 'config', 'tarnwick', file), 'utf8'));
    },
    async stop({ keepHome = false } = {}) {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = once(proc, 'exit');
        proc.kill('SIGKILL');
        await exited;
      }
      if (!keepHome) {
        rmSync(root, { recursive: true, force: true });
      }
    },
  };
}

// Element sets in the element service's JSON form, with an epoch an hour
// before now so that the orbits are current for the next hours.
export function elementSets(now = new Date()) {
  const epoch = new Date(now.getTime() - 3600 * 1000).toISOString().replace('Z', '');
  const base = {
    CLASSIFICATION_TYPE: 'U',
    EPOCH: epoch,
    MEAN_MOTION_DDOT: 0,
    EPHEMERIS_TYPE: 0,
    ELEMENT_SET_NO: 999,
  };
  return [
    {
      ...base,
      OBJECT_NAME: 'ISS (ZARYA)',
      OBJECT_ID: '1998-067A',
      NORAD_CAT_ID: 25544,
      MEAN_MOTION_DOT: 0.00016717,
      BSTAR: 0.00030148,
      INCLINATION: 51.6416,
      RA_OF_ASC_NODE: 247.4627,
      ECCENTRICITY: 0.0006703,
      ARG_OF_PERICENTER: 130.536,
      MEAN_ANOMALY: 325.0288,
      MEAN_MOTION: 15.50103472,
      REV_AT_EPOCH: 47012,
    },
    {
      ...base,
      OBJECT_NAME: 'SAUDISAT 1C (SO-50)',
      OBJECT_ID: '2002-058C',
      NORAD_CAT_ID: 27607,
      MEAN_MOTION_DOT: 0.00000312,
      BSTAR: 0.000058,
      INCLINATION: 64.5548,
      RA_OF_ASC_NODE: 118.2365,
      ECCENTRICITY: 0.0047716,
      ARG_OF_PERICENTER: 229.6219,
      MEAN_ANOMALY: 130.0673,
      MEAN_MOTION: 14.7586493,
      REV_AT_EPOCH: 15842,
    },
    {
      ...base,
      OBJECT_NAME: 'RADFXSAT (FOX-1B)',
      OBJECT_ID: '2017-073E',
      NORAD_CAT_ID: 43017,
      MEAN_MOTION_DOT: 0.00002056,
      BSTAR: 0.00013297,
      INCLINATION: 97.6453,
      RA_OF_ASC_NODE: 356.2061,
      ECCENTRICITY: 0.0225481,
      ARG_OF_PERICENTER: 31.9521,
      MEAN_ANOMALY: 329.4327,
      MEAN_MOTION: 14.81063394,
      REV_AT_EPOCH: 33210,
    },
  ];
}

// A stand-in for the element service on loopback. respond() decides each
// answer: { status, body, contentType, delayMs }.
export async function startElementService() {
  const service = {
    requests: [],
    respond: () => ({ status: 200, body: JSON.stringify(elementSets()), contentType: 'application/json' }),
  };
  const server = http.createServer((req, res) => {
    service.requests.push(req.url);
    const url = new URL(req.url, 'http://127.0.0.1');
    if (
      url.pathname !== '/NORAD/elements/gp.php' ||
      url.searchParams.get('GROUP') !== 'active' ||
      url.searchParams.get('FORMAT') !== 'json'
    ) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not here');
      return;
    }
    const answer = service.respond();
    setTimeout(() => {
      res.writeHead(answer.status, { 'content-type': answer.contentType || 'text/plain' });
      res.end(answer.body);
    }, answer.delayMs || 0);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  service.url = `http://127.0.0.1:${server.address().port}`;
  service.stop = async () => {
    server.closeAllConnections();
    server.close();
    await once(server, 'close');
  };
  return service;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TARNWICK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Everything the tests of one file run against, started in this order:
// the element service (when `elements` is given), the Brantle simulator
// (the server finds it on the simulator's bus), the server, the serial
// simulators and the browser. A simulator starts when its extra arguments
// (an array) are given. `elements` true serves the element service's usual
// sets; a function adds the sets it returns, asked afresh at every request.
// rig.startServer() starts the server again after a restart (same home and
// port when given); stop() ends whatever runs, the browser first.
export async function startRig({ elements, gs232b, ic9700, ts2000, brantle } = {}) {
  const rig = {};
  rig.stop = async () => {
    await rig.browser?.close();
    await rig.gs232b?.stop();
    await rig.ic9700?.stop();
    await rig.ts2000?.stop();
    await rig.server?.stop();
    await rig.brantle?.stop();
    await rig.service?.stop();
  };
  try {
    if (elements) {
      rig.service = await startElementService();
      if (typeof elements === 'function') {
        rig.service.respond = () => ({
          status: 200,
          body: JSON.stringify([...elementSets(), ...elements()]),
          contentType: 'application/json',
        });
      }
    }
    if (brantle) {
      rig.brantle = await startBrantleSimulator(brantle);
    }
    // Starts the server (again, after a restart, with the same home and
    // port when given), with the element service and the Brantle's bus.
    rig.startServer = async (options = {}) => {
      rig.server = await startServer({
        elementServiceUrl: rig.service?.url,
        ...options,
        extraEnv: rig.brantle ? { DBUS_SYSTEM_BUS_ADDRESS: rig.brantle.busAddress } : {},
      });
      return rig.server;
    };
    await rig.startServer();
    if (gs232b) {
      rig.gs232b = await startGs232bSimulator(gs232b);
    }
    if (ic9700) {
      rig.ic9700 = await startIc9700Simulator(ic9700);
    }
    if (ts2000) {
      rig.ts2000 = await startTs2000Simulator(ts2000);
    }
    rig.browser = await launchBrowser();
  } catch (err) {
    await rig.stop();
    throw err;
  }
  return rig;
}

// A page of the station's origin without the interface, for commands a test
// sends itself (so no interface tab's traffic holds them).
export async function openControlPage(context, server) {
  const page = await context.newPage();
  await page.goto(`${server.url}/favicon.svg`);
  return page;
}

// One command on a WebSocket of its own, from a page of the server's origin;
// resolves to its result, rejects with its error.
export function command(page, cmd, args) {
  return page.evaluate(
    ([c, a]) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        ws.onopen = () => ws.send(JSON.stringify(a === undefined ? { id: 'ctl', cmd: c } : { id: 'ctl', cmd: c, args: a }));
        ws.onmessage = (ev) => {
          const msg = JSON.parse(ev.data);
          if (msg.id === 'ctl') {
            ws.close();
            if (msg.ok) {
              resolve(msg.result);
            } else {
              reject(new Error(`${c}: ${msg.error}`));
            }
          }
        };
        ws.onerror = () => reject(new Error(`${c}: WebSocket error`));
      }),
    [cmd, args],
  );
}

const mod360 = (x) => ((x % 360) + 360) % 360;

// Greenwich mean sidereal time in degrees (the expression SGP4 uses).
function gmstDeg(ms) {
  const t = (ms / 86400000 + 2440587.5 - 2451545.0) / 36525;
  const seconds = -6.2e-6 * t ** 3 + 0.093104 * t ** 2 + (876600 * 3600 + 8640184.812866) * t + 67310.54841;
  return mod360(seconds / 240);
}

// A satellite on a pass that is under way over a station on the equator at
// `stationLonDeg`, in the element service's JSON form: a circular orbit
// 800 km up whose ascending node is crossed six minutes from `now` 10° east
// of the station. The satellite is then about 17° of arc south of the
// station and rising, with its highest point (about 37°) some four minutes
// away and LOS about eleven minutes away.
export function passUnderWay({ name, noradId, objectId, stationLonDeg, now = Date.now() }) {
  const meanMotion = 14.3;
  const degPerSecond = (meanMotion * 360) / 86400;
  const nodeAt = now + 360_000;
  return {
    OBJECT_NAME: name,
    OBJECT_ID: objectId,
    NORAD_CAT_ID: noradId,
    EPOCH: new Date(now).toISOString().replace('Z', ''),
    CLASSIFICATION_TYPE: 'U',
    MEAN_MOTION_DOT: 0,
    MEAN_MOTION_DDOT: 0,
    BSTAR: 0,
    EPHEMERIS_TYPE: 0,
    ELEMENT_SET_NO: 999,
    REV_AT_EPOCH: 1000,
    INCLINATION: 51.6,
    RA_OF_ASC_NODE: mod360(stationLonDeg + 10 + gmstDeg(nodeAt)),
    ECCENTRICITY: 0.0001,
    ARG_OF_PERICENTER: 0,
    MEAN_ANOMALY: mod360(-degPerSecond * 360),
    MEAN_MOTION: meanMotion,
  };
}

// A tab of the interface, connected, with its WebSocket traffic recorded in
// page.traffic and its uncaught errors in page.errors.
export async function openInterface(context, server) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err));
  page.traffic = recordTraffic(page);
  await page.goto(`${server.url}/`);
  await page.locator('#conn[data-state="open"]').waitFor();
  return page;
}

// Records the requests of one tab and the station's answers to them, as
// they went over the wire (from the next WebSocket the page opens).
function recordTraffic(page) {
  const traffic = { requests: [], answers: [], events: [] };
  const sent = new Map(); // id -> cmd
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      const msg = JSON.parse(f.payload);
      sent.set(msg.id, msg.cmd);
      traffic.requests.push(msg);
    });
    ws.on('framereceived', (f) => {
      const msg = JSON.parse(f.payload);
      if (typeof msg.event === 'string') {
        traffic.events.push(msg);
      } else {
        traffic.answers.push({ cmd: sent.get(msg.id), ...msg });
      }
    });
  });
  traffic.lastAnswer = (cmd) => traffic.answers.filter((a) => a.cmd === cmd).at(-1);
  traffic.lastRequest = (cmd) => traffic.requests.filter((r) => r.cmd === cmd).at(-1);
  return traffic;
}

// Polls until check() returns a truthy value; fails with what it last saw,
// and with what explain() (when given) tells of the page at that moment.
export async function until(check, what, timeoutMs = 15000, explain = undefined) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) {
        return last;
      }
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      const more = explain ? `; ${await explain().catch((err) => `(explain failed: ${err.message})`)}` : '';
      throw new Error(`timed out waiting for ${what}; last saw: ${seen}${more}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Waits until a locator's text equals the expected text (trimmed).
export async function textIs(locator, expected, timeoutMs) {
  await until(async () => (await locator.textContent())?.trim() === expected, `text "${expected}" in ${locator}`, timeoutMs)
    .catch(async (err) => {
      throw new Error(`${err.message}; text was "${(await locator.textContent())?.trim()}"`);
    });
}

// The station writes up to nine fraction digits; Date takes three.
export function parseUtc(text) {
  return Date.parse(text.replace(/(\.\d{3})\d*/, '$1'));
}

// The simulated GS-232B controller on a pseudo-terminal linked at a path in
// a temporary directory. wire() gives the lines the station sent, status()
// asks for the antenna's position.
export async function startGs232bSimulator(extraArgs = []) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-gs232b-'));
  const link = path.join(dir, 'ttyGS232B');
  const proc = spawn(gs232bSimulator, ['--link', link, ...extraArgs], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let stderr = '';
  proc.stdout.on('data', (d) => {
    out += d;
  });
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  await until(() => {
    if (proc.exitCode !== null) {
      throw new Error(`simulator exited: ${stderr}`);
    }
    return /GS-232B simulator on/.test(out);
  }, 'the simulator to start', 20000);
  const sim = {
    link,
    wire: () => [...out.matchAll(/^\s*[\d.]+ <- (.*)$/gm)].map((m) => m[1]),
    async status() {
      const before = out.length;
      proc.stdin.write('status\n');
      const m = await until(() => /az (-?[\d.]+) el (-?[\d.]+) \(target/.exec(out.slice(before)), 'a status line');
      return { az: Number(m[1]), el: Number(m[2]) };
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = once(proc, 'exit');
        proc.stdin.end('quit\n');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return sim;
}

// A radio simulator on a pseudo-terminal linked at a path in a temporary
// directory, driven through its console: send() types a control line,
// query() types one and waits for the answer that matches, mark() and
// lines() give what it printed since.
async function startConsoleSimulator(executable, linkName, ready, extraArgs) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `tarnwick-${linkName}-`));
  const link = path.join(dir, linkName);
  const proc = spawn(executable, ['--link', link, ...extraArgs], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let stderr = '';
  proc.stdout.on('data', (d) => {
    out += d;
  });
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  await until(() => {
    if (proc.exitCode !== null) {
      throw new Error(`simulator exited: ${stderr}`);
    }
    return ready.test(out);
  }, `the ${linkName} simulator to start`, 20000);
  return {
    link,
    send(line) {
      proc.stdin.write(`${line}\n`);
    },
    async query(line, pattern, what) {
      const before = out.length;
      proc.stdin.write(`${line}\n`);
      return until(() => pattern.exec(out.slice(before)), what);
    },
    mark: () => out.length,
    lines: (from = 0) => out.slice(from).split('\n'),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = once(proc, 'exit');
        proc.stdin.end('quit\n');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The simulated IC-9700. status() reads its state; frames() gives the CI-V
// frames the station sent, as hex text, from the start or from a mark().
export async function startIc9700Simulator(extraArgs = []) {
  const sim = await startConsoleSimulator(ic9700Simulator, 'ic9700', /IC-9700 simulator at CI-V address/, extraArgs);
  const statusPattern =
    /^main (\d+) Hz (\S+)(?: tone [\d.]+)? \| sub (\d+) Hz (\S+)(?: tone [\d.]+)? \| selected (\w+) \| satellite (\w+) \| ptt (\w+)/m;
  return {
    ...sim,
    frames: (from = 0) => sim.lines(from).map((l) => /^<< ([0-9A-F ]+)$/.exec(l)?.[1]).filter(Boolean),
    async status() {
      const m = await sim.query('status', statusPattern, 'a status line of the IC-9700 simulator');
      return {
        mainHz: Number(m[1]),
        mainMode: m[2],
        subHz: Number(m[3]),
        subMode: m[4],
        selected: m[5],
        satellite: m[6] === 'on',
        ptt: m[7] === 'on',
      };
    },
  };
}

// The simulated TS-2000. status() reads both VFOs (mode digits as the radio
// sends them) and the transmit flag.
export async function startTs2000Simulator(extraArgs = []) {
  const sim = await startConsoleSimulator(ts2000Simulator, 'ts2000', /TS-2000 simulator on/, extraArgs);
  const statusPattern = /^A (\d+) Hz mode (\d) .*\| B (\d+) Hz mode (\d) .*\| satellite (\w+) \| ptt (\w+)/m;
  return {
    ...sim,
    async status() {
      const m = await sim.query('status', statusPattern, 'a status line of the TS-2000 simulator');
      return { aHz: Number(m[1]), aMode: m[2], bHz: Number(m[3]), bMode: m[4], satellite: m[5] === 'on', ptt: m[6] === 'on' };
    },
  };
}

// The simulated Brantle: a stand-in for BlueZ on a D-Bus of its own, whose
// address the station is given as DBUS_SYSTEM_BUS_ADDRESS. send() types a
// control line, status() reads the antenna and the track state, lines()
// gives what it printed (the link's traffic among it) from a mark().
export async function startBrantleSimulator(extraArgs = []) {
  const proc = spawn(brantleSimulator, ['--private-bus', ...extraArgs], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let stderr = '';
  proc.stdout.on('data', (d) => {
    out += d;
  });
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const m = await until(() => {
    if (proc.exitCode !== null) {
      throw new Error(`simulator exited: ${stderr}`);
    }
    return /^start the station with DBUS_SYSTEM_BUS_ADDRESS='([^']+)'$/m.exec(out);
  }, 'the Brantle simulator to start', 20000);
  return {
    busAddress: m[1],
    send(line) {
      proc.stdin.write(`${line}\n`);
    },
    async status() {
      const before = out.length;
      proc.stdin.write('status\n');
      const s = await until(
        () => /^az (-?[\d.]+) el (-?[\d.]+) \| track (\w+) \| (connected|not connected)/m.exec(out.slice(before)),
        'a status line of the Brantle simulator',
      );
      return { az: Number(s[1]), el: Number(s[2]), track: s[3], connected: s[4] === 'connected' };
    },
    mark: () => out.length,
    lines: (from = 0) => out.slice(from).split('\n'),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = once(proc, 'exit');
        proc.stdin.end('quit\n');
        await exited;
      }
    },
  };
}
