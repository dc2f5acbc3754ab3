// The satellite catalogue: the curated list with its default modes, the
// user's own satellites (add, edit, remove) and the selection of satellites
// whose passes are predicted.

import { $, clearLoadError, h, replaceChildren, showLoadError, showMessage } from './dom.js';
import { age, parseTime } from './format.js';
import { modeSummary, summaryOfModes } from './modes.js';
import { UserSatelliteEditor } from './usersat_editor.js';

export class CataloguePanel {
  constructor({ client, bus, details }) {
    this.client = client;
    this.bus = bus;
    this.details = details;
    this.elementState = new Map(); // norad id -> { epoch } or { missing }
    this.body = $('#catalogue-body');
    this.filter = $('#cat-filter');
    this.selectionNote = $('#cat-selection-note');
    this.message = $('#cat-message');
    this.list = [];
    this.curated = new Map();
    this.own = new Map();
    this.selection = [];
    this.editor = new UserSatelliteEditor({
      slot: $('#usersat-editor-slot'),
      onSave: (entry) => this.saveOwn(entry),
      knownIds: () => ({ own: new Set(this.own.keys()), curated: new Set(this.curated.keys()) }),
    });
    this.filter.addEventListener('input', () => this.applyFilter());
    $('#cat-add').addEventListener('click', () => this.editor.open(null));
    $('#cat-select-none').addEventListener('click', () => {
      if (!this.selection.length) {
        return;
      }
      const n = new Set(this.selection).size;
      if (window.confirm(`Clear the selection of ${n} satellite${n === 1 ? '' : 's'}? Passes are then predicted for every catalogue satellite.`)) {
        this.saveSelection([]);
      }
    });
    client.on('selected-satellites-changed', (ids) => {
      const changed = ids.length !== this.selection.length || ids.some((id, i) => id !== this.selection[i]);
      if (changed) {
        this.selection = ids;
        this.render();
        this.bus.dispatchEvent(new CustomEvent('selection-changed'));
      }
    });
    client.on('user-satellites-changed', () => this.changed());
    bus.addEventListener('elements-refreshed', () => {
      this.elementState.clear();
      this.render();
    });
  }

  async load() {
    try {
      const [list, curated, own, selection] = await Promise.all([
        this.client.request('get_satellite_list'),
        this.client.request('get_curated_satellites'),
        this.client.request('get_user_satellites'),
        this.client.request('get_selected_satellites'),
      ]);
      this.list = list;
      this.curated = new Map(curated.map((c) => [c.norad_id, c]));
      // A hand-edited file may hold a number twice; the later entry counts.
      this.own = new Map(own.map((u) => [u.norad_id, u]));
      this.selection = selection;
      clearLoadError(this.message);
      this.bus.dispatchEvent(new CustomEvent('own-satellites', { detail: own }));
      this.render();
    } catch (err) {
      showLoadError(this.message, err);
    }
  }

  rows() {
    const rows = this.list.map((item) => {
      const own = this.own.get(item.norad_id);
      const curated = this.curated.get(item.norad_id);
      return {
        norad_id: item.norad_id,
        name: item.name,
        notes: own ? own.notes : curated?.notes ?? null,
        summary: own ? summaryOfModes(own.modes) : curated ?? summaryOfModes([]),
        own,
        curated,
      };
    });
    // Selected numbers that no catalogue entry knows any more stay visible,
    // so that they can be deselected.
    const known = new Set(this.list.map((i) => i.norad_id));
    for (const id of new Set(this.selection)) {
      if (!known.has(id)) {
        rows.push({ norad_id: id, name: `NORAD ${id}`, notes: 'not in the catalogue', summary: summaryOfModes([]), orphan: true });
      }
    }
    rows.sort((a, b) => a.name.localeCompare(b.name, 'en', { sensitivity: 'base' }) || a.norad_id - b.norad_id);
    return rows;
  }

  render() {
    const selected = new Set(this.selection);
    const rows = this.rows().map((r) => this.row(r, selected.has(r.norad_id)));
    replaceChildren(this.body, rows);
    const n = selected.size;
    this.selectionNote.textContent = n
      ? `${n} of ${this.list.length} satellites selected for pass prediction.`
      : `No selection: passes are predicted for all ${this.list.length} catalogue satellites.`;
    this.selectionNote.dataset.empty = String(n === 0);
    this.applyFilter();
  }

  row(r, isSelected) {
    const pick = h('input', { type: 'checkbox', checked: isSelected, 'aria-label': `predict passes of ${r.name}` });
    pick.addEventListener('change', () => this.toggle(r.norad_id, pick.checked, pick));
    let source;
    if (r.orphan) {
      source = h('span', { class: 'badge orphan' }, 'unknown');
    } else if (r.own && r.curated) {
      source = h('span', { class: 'badge own', title: `replaces the curated entry ${r.curated.name}` }, 'own · replaces curated');
    } else if (r.own) {
      source = h('span', { class: 'badge own' }, 'own');
    } else {
      source = h('span', { class: 'badge curated' }, 'curated');
    }
    const actions = [];
    if (r.own) {
      actions.push(
        h('button', { type: 'button', class: 'small', onclick: () => this.editor.open(r.own) }, 'Edit'),
        this.removeButton(r.own),
      );
    } else if (r.curated) {
      actions.push(
        h('button', { type: 'button', class: 'small ghost', title: 'copy to your own satellites to change its name or modes', onclick: () => this.customise(r) }, 'Customise'),
      );
    }
    const tr = h('tr', { class: isSelected ? 'selected' : '', dataset: { norad: String(r.norad_id) } },
      h('td', { class: 'pick' }, pick),
      h('td', { class: 'num' }, String(r.norad_id)),
      h('td', { class: 'sat' }, h('span', { class: 'sat-name' }, r.name), r.notes ? h('span', { class: 'notes' }, r.notes) : null),
      h('td', { class: 'elements' }, this.elementsCell(r.norad_id, isSelected)),
      h('td', { class: 'mode-cell' }, modeSummary(r.summary)),
      h('td', {}, source),
      h('td', { class: 'act' }, actions),
    );
    tr._search = `${r.name} ${r.norad_id} ${r.notes ?? ''}`.toLowerCase();
    return tr;
  }

  // The age of a selected satellite's element set, or that it has none.
  elementsCell(id, isSelected) {
    const cell = h('span', { class: 'elset' });
    if (!isSelected) {
      return cell;
    }
    const show = (state) => {
      if (state.missing) {
        replaceChildren(cell, h('span', { class: 'badge missing', title: 'no element set in the cache: no passes can be predicted' }, 'no elements'));
      } else {
        const epoch = parseTime(state.epoch);
        cell.textContent = epoch ? `epoch ${age(epoch).replace(/ ago$/, ' old')}` : '';
        cell.title = state.epoch;
      }
    };
    if (this.elementState.has(id)) {
      show(this.elementState.get(id));
    } else {
      this.details.elementsOf(id).then((state) => {
        this.elementState.set(id, state);
        show(state);
      }, () => {});
    }
    return cell;
  }

  // Removal takes a second click, so a stray click loses nothing.
  removeButton(entry) {
    const button = h('button', { type: 'button', class: 'small danger' }, 'Remove');
    let timer = null;
    button.addEventListener('click', async () => {
      if (!button.dataset.confirm) {
        button.dataset.confirm = 'yes';
        button.textContent = 'Confirm remove';
        timer = setTimeout(() => {
          delete button.dataset.confirm;
          button.textContent = 'Remove';
        }, 4000);
        return;
      }
      clearTimeout(timer);
      button.disabled = true;
      try {
        await this.client.request('remove_user_satellite', { noradId: entry.norad_id });
        showMessage(this.message, `Removed ${entry.name} (NORAD ${entry.norad_id}) from your satellites.`, 'ok');
        await this.changed();
      } catch (err) {
        showMessage(this.message, err.message, 'error');
        button.disabled = false;
      }
    });
    return button;
  }

  applyFilter() {
    const q = this.filter.value.trim().toLowerCase();
    for (const tr of this.body.rows) {
      tr.hidden = q !== '' && !tr._search.includes(q);
    }
  }

  async customise(r) {
    try {
      const modes = await this.client.request('get_operating_modes', { noradId: r.norad_id });
      this.editor.open(
        { name: r.name, norad_id: r.norad_id, notes: r.notes, modes },
        { mode: 'edit', title: `Customise ${r.name} as your own satellite` },
      );
    } catch (err) {
      showMessage(this.message, err.message, 'error');
    }
  }

  async saveOwn(entry) {
    await this.client.request('upsert_user_satellite', { entry });
    showMessage(this.message, `Saved ${entry.name} (NORAD ${entry.norad_id}).`, 'ok');
    await this.changed();
  }

  async changed() {
    await this.load();
    this.bus.dispatchEvent(new CustomEvent('catalogue-changed'));
  }

  async toggle(id, on, input) {
    const next = on ? [...this.selection, id] : this.selection.filter((x) => x !== id);
    input.disabled = true;
    const ok = await this.saveSelection(next);
    if (!ok) {
      input.checked = !on;
      input.disabled = false;
    }
  }

  async saveSelection(ids) {
    try {
      await this.client.request('set_selected_satellites', { noradIds: ids });
      this.selection = ids;
      showMessage(this.message, '');
      this.render();
      this.bus.dispatchEvent(new CustomEvent('selection-changed'));
      return true;
    } catch (err) {
      showMessage(this.message, err.message, 'error');
      return false;
    }
  }
}
