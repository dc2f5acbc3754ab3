// The compact display of a satellite's default operating mode, built from the
// flattened mode summary the station sends with passes and curated entries.

import { h } from './dom.js';
import { mhz, tone } from './format.js';

// summary: rx_freq_mhz, rx_mode, tx_freq_mhz, tx_mode, tx_tone_hz, invert, mode_count
export function modeSummary(summary) {
  const count = summary.mode_count ?? 0;
  if (count === 0) {
    return h('span', { class: 'mode none' }, 'no operating modes');
  }
  const parts = [];
  if (summary.rx_freq_mhz != null || summary.rx_mode != null) {
    parts.push(
      h('span', { class: 'link down', title: 'downlink (station receives)' }, '↓ ',
        h('span', { class: 'freq' }, mhz(summary.rx_freq_mhz)), ' ',
        h('span', { class: 'mod' }, summary.rx_mode ?? '')),
    );
  }
  if (summary.tx_freq_mhz != null || summary.tx_mode != null) {
    parts.push(
      h('span', { class: 'link up', title: 'uplink (station transmits)' }, '↑ ',
        h('span', { class: 'freq' }, mhz(summary.tx_freq_mhz)), ' ',
        h('span', { class: 'mod' }, summary.tx_mode ?? '')),
    );
  }
  if (summary.tx_tone_hz != null) {
    parts.push(h('span', { class: 'badge tone', title: 'CTCSS tone on the uplink' }, tone(summary.tx_tone_hz)));
  }
  if (summary.invert) {
    parts.push(h('span', { class: 'badge inv', title: 'inverting transponder' }, 'INV'));
  }
  if (count > 1) {
    parts.push(h('span', { class: 'count', title: `${count} operating modes` }, `+${count - 1}`));
  }
  return h('span', { class: 'mode' }, parts);
}

// The same summary from a full list of operating modes.
export function summaryOfModes(modes) {
  const first = modes && modes.length ? modes[0] : null;
  return {
    rx_freq_mhz: first?.rx_freq_mhz ?? null,
    rx_mode: first?.rx_mode ?? null,
    tx_freq_mhz: first?.tx_freq_mhz ?? null,
    tx_mode: first?.tx_mode ?? null,
    tx_tone_hz: first?.tx_tone_hz ?? null,
    invert: first ? Boolean(first.invert) : null,
    mode_count: modes ? modes.length : 0,
  };
}
