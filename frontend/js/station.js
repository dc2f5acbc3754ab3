// Station setup: the ground station form, its validation, the grid square.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';

// Reads a decimal number as typed; a comma is taken as the decimal point.
export function parseDecimal(text) {
  const t = String(text ?? '').trim().replace(',', '.');
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) {
    return null;
  }
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

const numericFields = [
  { key: 'lat_deg', label: 'Latitude', min: -90, max: 90, unit: '°' },
  { key: 'lon_deg', label: 'Longitude', min: -180, max: 180, unit: '°' },
  { key: 'alt_m', label: 'Altitude', min: -500, max: 10000, unit: ' m' },
  { key: 'flip_mode_elevation_deg', label: 'Flip elevation', min: 0, max: 90, unit: '°' },
];

// Returns { station, errors }: errors maps a field to its text; station is
// the record to send when there are none.
export function validateStation(values) {
  const errors = {};
  const station = {
    name: String(values.name ?? '').trim(),
    debug_logging: Boolean(values.debug_logging),
  };
  if (station.name === '') {
    errors.name = 'Give the station a name.';
  }
  for (const f of numericFields) {
    const n = parseDecimal(values[f.key]);
    if (n === null) {
      errors[f.key] = `${f.label} must be a number.`;
    } else if (n < f.min || n > f.max) {
      errors[f.key] = `${f.label} must lie between ${f.min}${f.unit} and ${f.max}${f.unit}.`;
    } else {
      station[f.key] = n;
    }
  }
  return { station, errors };
}

export class StationPanel {
  constructor({ client, bus }) {
    this.client = client;
    this.bus = bus;
    this.form = $('#station-form');
    this.inputs = {
      name: $('#gs-name'),
      lat_deg: $('#gs-lat'),
      lon_deg: $('#gs-lon'),
      alt_m: $('#gs-alt'),
      flip_mode_elevation_deg: $('#gs-flip'),
      debug_logging: $('#gs-debug'),
    };
    this.grid = $('#gs-grid');
    this.dirtyNote = $('#gs-dirty');
    this.message = $('#gs-message');
    this.saveButton = $('#gs-save');
    this.saved = null; // last station the server gave or took
    this.touched = false;

    this.form.addEventListener('input', () => {
      this.touched = true;
      this.refreshDirty();
      if (this.form.dataset.submitted) {
        this.showErrors(validateStation(this.values()).errors);
      }
    });
    this.form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.save();
    });
    client.on('ground-station-changed', (station) => this.changedElsewhere(station));
  }

  // A station saved in any tab, this one included.
  async changedElsewhere(station) {
    const equal = (a) => Boolean(a) && Object.keys(station).every((k) => station[k] === a[k]);
    if (equal(this.saving)) {
      return; // this tab's own save, which save() finishes
    }
    const same = equal(this.saved);
    this.saved = station;
    if (same) {
      return;
    }
    if (!this.touched) {
      this.fill(station);
    } else {
      // An edit under way is kept, but its Save would undo the change.
      const take = h('button', { type: 'button', class: 'small', id: 'gs-take-new' }, 'Show the new station');
      take.addEventListener('click', () => {
        this.fill(this.saved);
        showMessage(this.message, '');
      });
      showMessage(this.message, '');
      replaceChildren(this.message,
        `The station was changed in another tab to ${station.name} (${station.lat_deg}°, ${station.lon_deg}°). Saving here would replace it. `,
        take);
      this.message.dataset.kind = 'warn';
      this.message.hidden = false;
      this.refreshDirty();
    }
    this.announce(station);
    try {
      await this.loadGrid();
    } catch {
      // the next load shows it
    }
  }

  values() {
    const v = {};
    for (const [key, input] of Object.entries(this.inputs)) {
      v[key] = input.type === 'checkbox' ? input.checked : input.value;
    }
    return v;
  }

  fill(station) {
    this.inputs.name.value = station.name;
    this.inputs.lat_deg.value = String(station.lat_deg);
    this.inputs.lon_deg.value = String(station.lon_deg);
    this.inputs.alt_m.value = String(station.alt_m);
    this.inputs.flip_mode_elevation_deg.value = String(station.flip_mode_elevation_deg);
    this.inputs.debug_logging.checked = Boolean(station.debug_logging);
    this.touched = false;
    delete this.form.dataset.submitted;
    this.showErrors({});
    this.refreshDirty();
  }

  refreshDirty() {
    if (!this.saved) {
      this.dirtyNote.hidden = true;
      return;
    }
    const { station, errors } = validateStation(this.values());
    const same =
      Object.keys(errors).length === 0 &&
      Object.keys(this.saved).every((k) => station[k] === this.saved[k]);
    this.dirtyNote.hidden = same;
  }

  showErrors(errors) {
    for (const p of this.form.querySelectorAll('.field-error')) {
      const text = errors[p.dataset.for] || '';
      p.textContent = text;
      const input = this.inputs[p.dataset.for];
      if (input) {
        input.setAttribute('aria-invalid', text ? 'true' : 'false');
      }
    }
  }

  async load() {
    try {
      const station = await this.client.request('get_ground_station');
      this.saved = station;
      // An edit in progress survives a reconnect.
      if (!this.touched) {
        this.fill(station);
      }
      this.announce(station);
      await this.loadGrid();
      clearLoadError(this.message);
    } catch (err) {
      showLoadError(this.message, err);
    }
  }

  async loadGrid() {
    const grid = await this.client.request('ground_station_grid_square');
    this.grid.textContent = grid;
    $('#hdr-grid').textContent = grid;
  }

  announce(station) {
    $('#hdr-station').textContent = station.name;
    this.bus.dispatchEvent(new CustomEvent('station', { detail: station }));
  }

  async save() {
    this.form.dataset.submitted = 'yes';
    const { station, errors } = validateStation(this.values());
    this.showErrors(errors);
    if (Object.keys(errors).length) {
      showMessage(this.message, 'Correct the marked fields first.', 'error');
      return;
    }
    this.saveButton.disabled = true;
    showMessage(this.message, 'Saving…', 'busy');
    this.saving = station;
    try {
      await this.client.request('set_ground_station', { station });
      const moved = !this.saved || Object.keys(station).some((k) => station[k] !== this.saved[k]);
      this.saved = station;
      this.fill(station);
      if (moved) {
        this.announce(station);
      }
      await this.loadGrid();
      showMessage(this.message, 'Station saved.', 'ok');
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    } finally {
      this.saving = null;
      this.saveButton.disabled = false;
    }
  }
}
