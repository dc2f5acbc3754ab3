// The sky plot: the active target's track over the station (north up,
// azimuth clockwise, the horizon on the rim, the zenith in the middle), its
// live position, the Sun and the Moon, and the body track controls.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';
import { degrees, duration, parseTime } from './format.js';
import { hasTarget } from './target.js';

const svgNs = 'http://www.w3.org/2000/svg';
const size = 300;
const centre = size / 2;
const radius = 130;

function s(tag, attrs = {}, ...children) {
  const node = document.createElementNS(svgNs, tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value !== undefined && value !== null) {
      node.setAttribute(key, String(value));
    }
  }
  for (const child of children) {
    if (child === null || child === undefined) {
      continue;
    }
    node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// Plot coordinates of a direction; elevations below the horizon sit on the rim.
export function skyPoint(azDeg, elDeg) {
  const r = (radius * (90 - Math.max(0, Math.min(90, elDeg)))) / 90;
  const a = (azDeg * Math.PI) / 180;
  return [centre + r * Math.sin(a), centre - r * Math.cos(a)];
}

function turn(a, b) {
  const d = Math.abs(a - b) % 360;
  return Math.min(d, 360 - d);
}

// Which preview points a flipping session points over the top: the
// opposite azimuth whenever that turns the antenna less than the plain one.
export function flippedPoints(points) {
  let previous = null;
  return points.map((p) => {
    let flipped = false;
    let az = p.az_deg;
    if (previous !== null) {
      const opposite = (p.az_deg + 180) % 360;
      if (turn(opposite, previous) < turn(p.az_deg, previous)) {
        flipped = true;
        az = opposite;
      }
    }
    previous = az;
    return flipped;
  });
}

function pathOf(points) {
  return points.map((p, i) => `${i ? 'L' : 'M'}${skyPoint(p.az_deg, p.el_deg).map((v) => v.toFixed(1)).join(' ')}`).join(' ');
}

// A marked point with its label on the side towards the middle of the
// plot, so that a mark on the rim keeps its label inside the drawing.
function marker(cls, p, label) {
  const [x, y] = skyPoint(p.az_deg, p.el_deg);
  const right = x > centre;
  const low = y < centre - radius + 16;
  return s('g', { class: `sky-mark ${cls}` },
    s('circle', { cx: x.toFixed(1), cy: y.toFixed(1), r: 4 }),
    s('text', {
      x: (right ? x - 6 : x + 6).toFixed(1),
      y: (low ? y + 14 : y - 6).toFixed(1),
      'text-anchor': right ? 'end' : 'start',
    }, label));
}

export class SkyPanel {
  constructor(ctx) {
    this.client = ctx.client;
    this.svg = $('#sky-plot');
    this.caption = $('#sky-caption');
    this.countdown = $('#sky-countdown');
    this.bodies = $('#sky-bodies');
    this.message = $('#sky-message');
    this.bodyStatus = $('#body-status');
    this.bodyMessage = $('#body-message');
    this.status = null;
    this.station = null;
    this.preview = [];
    this.now = null;
    this.sunMoon = null;
    this.previewKey = null;
    ctx.bus.addEventListener('station', (ev) => {
      this.station = ev.detail;
      this.draw();
    });
    this.client.on('mission-status-changed', (status) => this.showTarget(status));
    $('#body-start').addEventListener('click', () => this.startBody());
    $('#body-stop').addEventListener('click', () => this.stopBody());
    setInterval(() => this.tick(), 1000);
  }

  async load() {
    try {
      this.previewKey = null;
      await this.showTarget(await this.client.request('get_mission_status'));
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
    this.tick();
  }

  async showTarget(status) {
    this.status = status;
    const key = hasTarget(status) ? `${status.norad_id}|${status.aos_time}|${status.los_time}` : null;
    if (key === this.previewKey) {
      return;
    }
    this.previewKey = key;
    this.preview = [];
    this.now = null;
    if (key) {
      try {
        this.preview = await this.client.request('get_track_preview');
        showMessage(this.message, '');
      } catch (err) {
        showMessage(this.message, err.message, 'error');
      }
    }
    this.draw();
  }

  willFlip() {
    const max = this.status?.max_elevation_deg;
    const limit = this.station?.flip_mode_elevation_deg;
    return max != null && limit != null && max >= limit;
  }

  async tick() {
    if (!this.client.isOpen) {
      return;
    }
    const asks = [
      this.client.request('get_sun_moon').then((r) => { this.sunMoon = r; }),
      this.client.request('get_body_track_status').then((r) => this.showBody(r)),
    ];
    if (this.previewKey) {
      asks.push(this.client.request('get_target_now_position').then((r) => { this.now = r; }));
    }
    await Promise.allSettled(asks);
    this.showCountdown();
    this.draw();
  }

  showCountdown() {
    const aos = parseTime(this.status?.aos_time);
    const los = parseTime(this.status?.los_time);
    const now = Date.now();
    let text = '';
    if (this.previewKey && aos && now < aos) {
      text = `AOS in ${duration(aos - now)}`;
    } else if (this.previewKey && los && now < los) {
      text = `LOS in ${duration(los - now)}`;
    } else if (this.previewKey && aos) {
      text = 'Pass over';
    }
    this.countdown.textContent = text;
  }

  draw() {
    const svg = this.svg;
    while (svg.firstChild) {
      svg.removeChild(svg.firstChild);
    }
    const grid = s('g', { class: 'sky-grid' });
    for (const el of [0, 30, 60]) {
      grid.appendChild(s('circle', { cx: centre, cy: centre, r: (radius * (90 - el)) / 90 }));
      if (el > 0) {
        grid.appendChild(s('text', { x: centre + 3, y: centre - (radius * (90 - el)) / 90 + 11, class: 'sky-ring-label' }, `${el}°`));
      }
    }
    grid.appendChild(s('line', { x1: centre, y1: centre - radius, x2: centre, y2: centre + radius }));
    grid.appendChild(s('line', { x1: centre - radius, y1: centre, x2: centre + radius, y2: centre }));
    for (const [label, az] of [['N', 0], ['E', 90], ['S', 180], ['W', 270]]) {
      const [x, y] = skyPoint(az, -8);
      const a = (az * Math.PI) / 180;
      grid.appendChild(s('text', { x: (x + 10 * Math.sin(a)).toFixed(1), y: (y - 10 * Math.cos(a) + 4).toFixed(1), class: 'sky-compass' }, label));
    }
    svg.appendChild(grid);
    // The Sun and the Moon under the track, so the marks' labels stay on top.
    const bodies = s('g', { class: 'sky-bodies-layer' });
    svg.appendChild(bodies);

    const points = this.preview;
    const parts = [];
    if (points.length) {
      svg.appendChild(s('path', { class: 'sky-track', d: pathOf(points) }));
      if (this.willFlip()) {
        const flipped = flippedPoints(points);
        const first = flipped.indexOf(true);
        if (first >= 0) {
          const last = flipped.lastIndexOf(true);
          svg.appendChild(s('path', { class: 'sky-flip', d: pathOf(points.slice(first, last + 1)) }));
          parts.push('flip segment over the top shown dashed');
        }
      }
      let max = points[0];
      for (const p of points) {
        if (p.el_deg > max.el_deg) {
          max = p;
        }
      }
      svg.appendChild(marker('sky-aos', points[0], 'AOS'));
      svg.appendChild(marker('sky-max', max, 'MAX'));
      svg.appendChild(marker('sky-los', points[points.length - 1], 'LOS'));
      parts.unshift(`track of ${this.status?.mission ?? 'the target'}: AOS at ${degrees(points[0].az_deg, 0)}, highest ${degrees(max.el_deg)}, LOS at ${degrees(points[points.length - 1].az_deg, 0)}`);
    }
    if (this.now && this.now.el_deg >= 0) {
      const [x, y] = skyPoint(this.now.az_deg, this.now.el_deg);
      svg.appendChild(s('circle', { class: 'sky-now', cx: x.toFixed(1), cy: y.toFixed(1), r: 6 }));
      parts.push(`target now at azimuth ${degrees(this.now.az_deg)}, elevation ${degrees(this.now.el_deg)}`);
    }
    const rows = [];
    for (const [key, name, symbol] of [['sun', 'Sun', '☉'], ['moon', 'Moon', '☾']]) {
      const b = this.sunMoon?.[key];
      if (!b) {
        continue;
      }
      if (b.elevation_deg >= 0) {
        const [x, y] = skyPoint(b.azimuth_deg, b.elevation_deg);
        bodies.appendChild(s('g', { class: `sky-body sky-${key}` },
          s('title', {}, name),
          s('circle', { cx: x.toFixed(1), cy: y.toFixed(1), r: 7 }),
          s('text', { x: x.toFixed(1), y: (y + 4).toFixed(1) }, symbol)));
      }
      rows.push(h('tr', { dataset: { body: key } },
        h('th', { scope: 'row' }, name),
        h('td', {}, degrees(b.azimuth_deg)),
        h('td', {}, degrees(b.elevation_deg)),
        h('td', {}, `${Math.round(b.distance_km).toLocaleString('en-GB')} km`)));
    }
    replaceChildren(this.bodies, rows);
    this.caption.textContent = parts.length ? `${parts.join('; ')}.` : 'No target track to show.';
    svg.setAttribute('aria-label', `Sky plot. ${this.caption.textContent}`);
  }

  showBody(status) {
    if (!status) {
      this.bodyStatus.textContent = 'No body track running.';
      return;
    }
    const name = status.body === 'moon' ? 'Moon' : 'Sun';
    this.bodyStatus.textContent = `${name}: ${status.message} (az ${degrees(status.az_deg)}, el ${degrees(status.el_deg)})`;
  }

  async startBody() {
    const body = $('#body-choice').value;
    const step = Number($('#body-step').value);
    try {
      await this.client.request('start_body_track_session', { body, stepSeconds: Number.isInteger(step) && step >= 0 ? step : 5 });
      showMessage(this.bodyMessage, '');
    } catch (err) {
      showMessage(this.bodyMessage, err.message, 'error');
    }
    this.tick();
  }

  async stopBody() {
    try {
      await this.client.request('stop_body_track_session');
      showMessage(this.bodyMessage, '');
    } catch (err) {
      showMessage(this.bodyMessage, err.message, 'error');
    }
    this.tick();
  }
}
