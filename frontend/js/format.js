// Times, angles and frequencies as the operator reads them.

// Parses the station's RFC 3339 times. Fractions finer than milliseconds
// (the station writes up to nine digits) are cut to what Date can hold.
export function parseTime(text) {
  if (typeof text !== 'string' || text === '') {
    return null;
  }
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(?:\.(\d+))?\s*(Z|UTC|[+-]\d{2}:?\d{2})?$/i.exec(
    text.trim(),
  );
  if (!m) {
    const fallback = Date.parse(text);
    return Number.isNaN(fallback) ? null : new Date(fallback);
  }
  const fraction = (m[3] || '').slice(0, 3).padEnd(3, '0');
  let zone = m[4] || 'Z';
  if (/^utc$/i.test(zone)) {
    zone = 'Z';
  } else if (/^[+-]\d{4}$/.test(zone)) {
    zone = `${zone.slice(0, 3)}:${zone.slice(3)}`;
  }
  const ms = Date.parse(`${m[1]}T${m[2]}.${fraction}${zone.toUpperCase()}`);
  return Number.isNaN(ms) ? null : new Date(ms);
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

export function utcClock(date, { seconds = true } = {}) {
  const t = `${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}`;
  return seconds ? `${t}:${pad(date.getUTCSeconds())}` : t;
}

export function localClock(date, { seconds = true } = {}) {
  const t = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  return seconds ? `${t}:${pad(date.getSeconds())}` : t;
}

export function utcDate(date) {
  return `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

export function localDate(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function utcDateTime(date) {
  return `${utcDate(date)} ${utcClock(date)} UTC`;
}

export function localDateTime(date) {
  return `${localDate(date)} ${localClock(date)} ${localZoneName(date)}`;
}

// Short name of the browser's zone ("CET", "GMT+2"), else the offset.
export function localZoneName(date = new Date()) {
  try {
    const parts = new Intl.DateTimeFormat(undefined, { timeZoneName: 'short' }).formatToParts(date);
    const zone = parts.find((p) => p.type === 'timeZoneName');
    if (zone) {
      return zone.value;
    }
  } catch {
    // fall through to the numeric offset
  }
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  return `UTC${sign}${pad(Math.floor(Math.abs(offset) / 60))}:${pad(Math.abs(offset) % 60)}`;
}

// "2 h 05 min", "4 min 12 s", "38 s".
export function duration(ms) {
  const total = Math.max(0, Math.round(ms / 1000));
  const d = Math.floor(total / 86400);
  const hrs = Math.floor((total % 86400) / 3600);
  const min = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (d > 0) {
    return `${d} d ${hrs} h`;
  }
  if (hrs > 0) {
    return `${hrs} h ${pad(min)} min`;
  }
  if (min > 0) {
    return `${min} min ${pad(s)} s`;
  }
  return `${s} s`;
}

// Pass length as m:ss, or h:mm:ss from an hour up.
export function minutesSeconds(ms) {
  const total = Math.max(0, Math.round(ms / 1000));
  const hrs = Math.floor(total / 3600);
  const min = Math.floor((total % 3600) / 60);
  return hrs > 0 ? `${hrs}:${pad(min)}:${pad(total % 60)}` : `${min}:${pad(total % 60)}`;
}

const compassPoints = ['N', 'NNE', 'NE', 'ENE', 'E', 'ESE', 'SE', 'SSE', 'S', 'SSW', 'SW', 'WSW', 'W', 'WNW', 'NW', 'NNW'];

// The sixteen-point compass direction of an azimuth in degrees.
export function compass(azDeg) {
  if (typeof azDeg !== 'number' || !Number.isFinite(azDeg)) {
    return '?';
  }
  const i = Math.round((((azDeg % 360) + 360) % 360) / 22.5) % 16;
  return compassPoints[i];
}

// Whether the browser's own time is UTC, so that local times would only
// repeat the UTC ones.
export function browserIsUtc(date = new Date()) {
  return date.getTimezoneOffset() === 0;
}

export function age(from, now = new Date()) {
  const ms = now - from;
  if (ms < 0) {
    return `in the future (${duration(-ms)})`;
  }
  if (ms < 60000) {
    return 'just now';
  }
  return `${duration(ms)} ago`;
}

export function degrees(value, digits = 1) {
  return typeof value === 'number' && Number.isFinite(value) ? `${value.toFixed(digits)}°` : '–';
}

// MHz with at least three decimals, more when the value carries them.
export function mhz(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    return '';
  }
  const decimals = (String(value).split('.')[1] || '').length;
  return value.toFixed(Math.min(6, Math.max(3, decimals)));
}

export function tone(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    return '';
  }
  return `${value.toFixed(1)} Hz`;
}
