// Small DOM helpers. Text from the station always goes in as text nodes,
// never as markup.

export function h(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) {
      continue;
    }
    if (key === 'class') {
      node.className = value;
    } else if (key === 'dataset') {
      Object.assign(node.dataset, value);
    } else if (key.startsWith('on') && typeof value === 'function') {
      node.addEventListener(key.slice(2), value);
    } else if (key in node && typeof value !== 'string') {
      node[key] = value;
    } else {
      node.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) {
      continue;
    }
    if (Array.isArray(child)) {
      append(node, child);
    } else if (child instanceof Node) {
      node.appendChild(child);
    } else {
      node.appendChild(document.createTextNode(String(child)));
    }
  }
}

export function $(selector, root = document) {
  const node = root.querySelector(selector);
  if (!node) {
    throw new Error(`missing element ${selector}`);
  }
  return node;
}

export function clear(node) {
  while (node.firstChild) {
    node.removeChild(node.firstChild);
  }
  return node;
}

export function replaceChildren(node, ...children) {
  clear(node);
  append(node, children);
  return node;
}

// A status line under a panel: kind is 'error', 'ok', 'busy' or '' to hide.
export function showMessage(node, text, kind = '') {
  delete node.dataset.load;
  node.textContent = text || '';
  node.dataset.kind = text ? kind : '';
  node.hidden = !text;
}

// A failed load stays shown until a later load of the same panel succeeds.
export function showLoadError(node, err) {
  showMessage(node, err.message, 'error');
  node.dataset.load = 'failed';
}

export function clearLoadError(node) {
  if (node.dataset.load === 'failed') {
    showMessage(node, '');
  }
}
