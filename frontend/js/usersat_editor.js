// The editor of one of the user's own satellites: name, NORAD number, notes
// and the operating modes, the first of which is the satellite's default.

import { h, showMessage } from './dom.js';
import { parseDecimal } from './station.js';

const modeFields = [
  { key: 'mode_name', label: 'Mode name', kind: 'text', size: 'wide' },
  { key: 'rx_freq_mhz', label: '↓ MHz', kind: 'freq', title: 'downlink: frequency the station receives, MHz' },
  { key: 'rx_mode', label: '↓ mode', kind: 'label', title: 'downlink modulation (FM, USB, CW, …)' },
  { key: 'tx_freq_mhz', label: '↑ MHz', kind: 'freq', title: 'uplink: frequency the station transmits, MHz' },
  { key: 'tx_mode', label: '↑ mode', kind: 'label', title: 'uplink modulation' },
  { key: 'tx_tone_hz', label: 'Tone Hz', kind: 'tone', title: 'CTCSS tone sent with the uplink' },
  { key: 'invert', label: 'Inv', kind: 'bool', title: 'inverting transponder' },
  { key: 'notes', label: 'Notes', kind: 'text' },
];

const optionalText = (v) => {
  const t = String(v ?? '').trim();
  return t === '' ? null : t;
};

// values: { name, norad_id, notes, modes: [{ field: text|bool }] } as typed.
// Returns { entry, errors } with errors keyed 'name', 'norad_id' or
// 'modes.<index>.<field>'.
export function validateUserSatellite(values) {
  const errors = {};
  const entry = { name: String(values.name ?? '').trim(), norad_id: null, notes: optionalText(values.notes), modes: [] };
  if (entry.name === '') {
    errors.name = 'Give the satellite a name.';
  }
  const idText = String(values.norad_id ?? '').trim();
  if (!/^\d{1,9}$/.test(idText) || Number(idText) === 0) {
    errors.norad_id = 'The NORAD number is a whole number from 1 to 999999999.';
  } else {
    entry.norad_id = Number(idText);
  }
  (values.modes || []).forEach((m, i) => {
    const mode = { mode_name: String(m.mode_name ?? '').trim() };
    if (mode.mode_name === '') {
      errors[`modes.${i}.mode_name`] = 'Name the mode.';
    }
    for (const key of ['rx_freq_mhz', 'tx_freq_mhz']) {
      const text = String(m[key] ?? '').trim();
      if (text === '') {
        mode[key] = null;
        continue;
      }
      const n = parseDecimal(text);
      if (n === null || n <= 0 || n > 300000) {
        errors[`modes.${i}.${key}`] = 'A frequency in MHz above 0.';
      } else {
        mode[key] = n;
      }
    }
    mode.rx_mode = optionalText(m.rx_mode);
    mode.tx_mode = optionalText(m.tx_mode);
    const toneText = String(m.tx_tone_hz ?? '').trim();
    if (toneText === '') {
      mode.tx_tone_hz = null;
    } else {
      const n = parseDecimal(toneText);
      if (n === null || n <= 0 || n > 300) {
        errors[`modes.${i}.tx_tone_hz`] = 'A CTCSS tone in Hz, up to 300.';
      } else {
        mode.tx_tone_hz = n;
      }
    }
    mode.invert = Boolean(m.invert);
    mode.notes = optionalText(m.notes);
    entry.modes.push(mode);
  });
  return { entry, errors };
}

let errorSeq = 0;

const asText = (v) => (v === null || v === undefined ? '' : String(v));

export class UserSatelliteEditor {
  // onSave(entry) must resolve once the station has taken the entry.
  constructor({ slot, onSave, onClose, knownIds }) {
    this.slot = slot;
    this.onSave = onSave;
    this.onClose = onClose;
    this.knownIds = knownIds; // () => { own: Set, curated: Set }
    this.form = null;
  }

  get isOpen() {
    return this.form !== null;
  }

  // entry: the satellite to edit (null for a new one); mode 'edit' keeps the
  // NORAD number fixed, 'new' lets the operator type it.
  open(entry, { mode = entry ? 'edit' : 'new', title } = {}) {
    this.close();
    this.mode = mode;
    const e = entry || { name: '', norad_id: '', notes: null, modes: [] };
    this.message = h('p', { class: 'message', hidden: true });
    this.idNote = h('p', { class: 'hint id-note' });
    this.modesBody = h('tbody', {});
    this.fields = {
      name: h('input', { name: 'name', type: 'text', maxLength: 80, value: e.name, id: 'us-name', 'aria-describedby': 'us-err-name' }),
      norad_id: h('input', {
        name: 'norad_id',
        type: 'text',
        inputMode: 'numeric',
        value: asText(e.norad_id),
        readOnly: mode === 'edit',
        id: 'us-norad',
        'aria-describedby': 'us-err-norad_id',
      }),
      notes: h('input', { name: 'notes', type: 'text', value: asText(e.notes), id: 'us-notes' }),
    };
    this.fields.norad_id.addEventListener('input', () => this.describeId());
    const heading =
      title || (mode === 'edit' ? `Edit own satellite ${e.name}` : 'Add own satellite');
    this.form = h('form', { class: 'usersat-editor', id: 'usersat-editor', novalidate: true, autocomplete: 'off' },
      h('h3', {}, heading),
      h('div', { class: 'field-row' },
        h('div', { class: 'field grow' }, h('label', { for: 'us-name' }, 'Name'), this.fields.name,
          h('p', { class: 'field-error', dataset: { for: 'name' }, id: 'us-err-name', 'aria-live': 'polite' })),
        h('div', { class: 'field narrow' }, h('label', { for: 'us-norad' }, 'NORAD number'), this.fields.norad_id,
          h('p', { class: 'field-error', dataset: { for: 'norad_id' }, id: 'us-err-norad_id', 'aria-live': 'polite' })),
        h('div', { class: 'field grow' }, h('label', { for: 'us-notes' }, 'Notes'), this.fields.notes)),
      this.idNote,
      h('div', { class: 'modes-head' },
        h('h4', {}, 'Operating modes ', h('small', {}, 'the first one is the default')),
        h('button', { type: 'button', class: 'ghost', id: 'us-add-mode', onclick: () => this.addModeRow() }, '+ Add mode')),
      h('div', { class: 'table-wrap' },
        h('table', { class: 'modes-table' },
          h('thead', {}, h('tr', {}, modeFields.map((f) => h('th', { title: f.title || '', scope: 'col' }, f.label)), h('th', { scope: 'col' }, h('span', { class: 'visually-hidden' }, 'Actions')))),
          this.modesBody)),
      h('div', { class: 'form-foot' },
        h('button', { type: 'button', class: 'ghost', onclick: () => this.cancel() }, 'Cancel'),
        h('button', { type: 'submit', class: 'primary', id: 'us-save' }, 'Save satellite')),
      this.message,
    );
    for (const m of e.modes || []) {
      this.addModeRow(m);
    }
    this.form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.save();
    });
    this.form.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        this.cancel();
      }
    });
    this.form.addEventListener('input', () => {
      if (this.form.dataset.submitted) {
        this.showErrors(validateUserSatellite(this.values()).errors);
      }
    });
    this.slot.replaceChildren(this.form);
    this.initial = JSON.stringify(this.values());
    this.describeId();
    this.fields.name.focus();
  }

  addModeRow(mode = {}) {
    const tr = h('tr', { class: 'mode-row' });
    for (const f of modeFields) {
      let input;
      if (f.kind === 'bool') {
        input = h('input', { type: 'checkbox', name: f.key, checked: Boolean(mode[f.key]), 'aria-label': f.title });
      } else {
        input = h('input', {
          type: 'text',
          name: f.key,
          value: asText(mode[f.key]),
          inputMode: f.kind === 'freq' || f.kind === 'tone' ? 'decimal' : 'text',
          class: `k-${f.kind}`,
          'aria-label': f.title || f.label,
        });
      }
      errorSeq += 1;
      input.setAttribute('aria-describedby', `us-err-m${errorSeq}`);
      tr.append(h('td', { class: `c-${f.kind}` }, input, h('p', { class: 'field-error', id: `us-err-m${errorSeq}`, 'aria-live': 'polite' })));
    }
    tr.append(
      h('td', { class: 'row-actions' },
        h('button', { type: 'button', class: 'icon', title: 'make this the default mode (move to top)', 'aria-label': 'make this the default mode (move to top)', onclick: () => {
          this.modesBody.prepend(tr);
          this.renumber();
        } }, '⤒'),
        h('button', { type: 'button', class: 'icon danger', title: 'remove this mode', 'aria-label': 'remove this mode', onclick: () => {
          tr.remove();
          this.renumber();
        } }, '✕')),
    );
    this.modesBody.append(tr);
    this.renumber();
    if (!mode.mode_name) {
      tr.querySelector('input').focus();
    }
  }

  renumber() {
    [...this.modesBody.rows].forEach((tr, i) => {
      tr.dataset.index = String(i);
      tr.classList.toggle('default', i === 0);
    });
  }

  values() {
    return {
      name: this.fields.name.value,
      norad_id: this.fields.norad_id.value,
      notes: this.fields.notes.value,
      modes: [...this.modesBody.rows].map((tr) => {
        const m = {};
        for (const input of tr.querySelectorAll('input')) {
          m[input.name] = input.type === 'checkbox' ? input.checked : input.value;
        }
        return m;
      }),
    };
  }

  describeId() {
    const text = this.fields.norad_id.value.trim();
    const id = /^\d+$/.test(text) ? Number(text) : null;
    const { own, curated } = this.knownIds();
    let note = '';
    if (id !== null && this.mode === 'new' && own.has(id)) {
      note = `You already have a satellite with NORAD ${id}: saving replaces it.`;
    } else if (id !== null && curated.has(id)) {
      note = `NORAD ${id} is in the curated list: your entry's name and modes take its place.`;
    }
    this.idNote.textContent = note;
    this.idNote.hidden = !note;
  }

  showErrors(errors) {
    for (const p of this.form.querySelectorAll(':scope > .field-row .field-error')) {
      p.textContent = errors[p.dataset.for] || '';
    }
    [...this.modesBody.rows].forEach((tr, i) => {
      for (const td of tr.cells) {
        const input = td.querySelector('input');
        const p = td.querySelector('.field-error');
        if (!input || !p) {
          continue;
        }
        const text = errors[`modes.${i}.${input.name}`] || '';
        p.textContent = text;
        input.setAttribute('aria-invalid', text ? 'true' : 'false');
      }
    });
    this.fields.name.setAttribute('aria-invalid', errors.name ? 'true' : 'false');
    this.fields.norad_id.setAttribute('aria-invalid', errors.norad_id ? 'true' : 'false');
  }

  async save() {
    this.form.dataset.submitted = 'yes';
    const { entry, errors } = validateUserSatellite(this.values());
    this.showErrors(errors);
    if (Object.keys(errors).length) {
      showMessage(this.message, 'Correct the marked fields first.', 'error');
      return;
    }
    const button = this.form.querySelector('#us-save');
    button.disabled = true;
    showMessage(this.message, 'Saving…', 'busy');
    try {
      await this.onSave(entry);
      this.close();
    } catch (err) {
      showMessage(this.message, err.message, 'error');
      button.disabled = false;
    }
  }

  // Typed work is lost only when the operator says so.
  cancel() {
    const changed = JSON.stringify(this.values()) !== this.initial;
    if (changed && !window.confirm('Discard the changes to this satellite?')) {
      return;
    }
    this.close();
  }

  close() {
    if (this.form) {
      this.form.remove();
      this.form = null;
      this.onClose?.();
    }
  }
}
