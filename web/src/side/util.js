// Helpers of the side panel that lean on the page's own where it offers them
// (element building, pop-up menus, the text prompt) and carry a small stand-in
// otherwise, so that the panel also runs in a page of its own.

export function elementHelpers(page) {
  const el = page.el ?? buildElement;
  const text = page.text ?? setText;
  return { el, text };
}

export function buildElement(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value == null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') node.addEventListener(name.slice(2).toLowerCase(), value);
    else if (name === 'class') node.className = value;
    else if (name === 'style') node.style.cssText = value;
    else if (name in node && typeof value !== 'string') node[name] = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child == null || child === false) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

export function setText(node, value) {
  const t = String(value ?? '');
  if (node.textContent !== t) node.textContent = t;
}

export function sliderRow(el, value, min, max, step, onCommit, format = (v) => String(v)) {
  const out = el('output', {}, format(value));
  const input = el('input', { type: 'range', min: String(min), max: String(max), step: String(step) });
  input.value = String(value);
  const fill = () => input.style.setProperty('--p', `${((input.value - min) / (max - min)) * 100}%`);
  fill();
  input.addEventListener('input', () => { out.textContent = format(Number(input.value)); fill(); });
  input.addEventListener('change', () => onCommit(Number(input.value)));
  return el('div', { class: 'slider-row' }, input, out);
}

// --- pop-up menus (stand-in for the page's) ---
const openMenus = [];
let menuWatch = false;

export function closeMenus(fromLevel = 0) {
  while (openMenus.length > fromLevel) openMenus.pop().remove();
}

function watchMenus() {
  if (menuWatch) return;
  menuWatch = true;
  document.addEventListener('pointerdown', (e) => {
    if (openMenus.length && !openMenus.some((m) => m.contains(e.target))) closeMenus();
  }, true);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeMenus(); });
}

export function openMenu(page, x, y, items, level = 0) {
  const own = page.openMenu ?? page.dialogs?.openMenu;
  if (own) return own(x, y, items, level);
  watchMenus();
  closeMenus(level);
  const menu = buildElement('div', { class: 'menu', role: 'menu' });
  for (const item of items) {
    if (item.separator) { menu.append(buildElement('hr', { class: 'menu-sep' })); continue; }
    if (item.slot) { menu.append(buildElement('div', { class: 'menu-slot' }, item.slot)); continue; }
    const button = buildElement('button', {
      type: 'button', role: 'menuitem', class: 'menu-item', disabled: !!item.disabled,
    }, item.items ? `${item.label} ▸` : item.label);
    button.addEventListener('click', () => {
      if (item.items) {
        const r = button.getBoundingClientRect();
        openMenu(page, r.right + 4, r.top - 6, item.items, level + 1);
        return;
      }
      closeMenus();
      item.onClick?.();
    });
    menu.append(button);
  }
  menu.style.position = 'fixed';
  document.body.append(menu);
  const r = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - r.width - 4))}px`;
  menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - r.height - 4))}px`;
  openMenus[level] = menu;
  return menu;
}

export function menuBelow(page, element, items) {
  const own = page.menuBelow ?? page.dialogs?.menuBelow;
  if (own) return own(element, items);
  const r = element.getBoundingClientRect();
  return openMenu(page, r.left, r.bottom + 4, items);
}

// The page's one-line text prompt, or a small stand-in with the same answers.
export function askText(page, title, label, initial = '', options = {}) {
  const own = page.askText ?? page.dialogs?.askText;
  if (own) return own(title, label, initial, options);
  return new Promise((resolve) => {
    const input = buildElement('input', {
      type: 'text', 'aria-label': label, placeholder: options.placeholder ?? null,
      maxLength: options.maxlength ?? null,
    });
    input.value = initial;
    const done = (value) => { modal.remove(); resolve(value); };
    const modal = buildElement('div', { class: 'modal side-ask', role: 'dialog', 'aria-label': title },
      buildElement('h2', {}, title),
      options.placeholder ? null : buildElement('p', {}, label),
      input,
      buildElement('div', { class: 'modal-foot' },
        buildElement('button', { type: 'button', class: 'btn', onclick: () => done(null) }, 'Cancel'),
        buildElement('button', { type: 'button', class: 'btn accent', onclick: () => done(input.value) }, 'OK')));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') done(input.value);
      if (e.key === 'Escape') done(null);
    });
    document.body.append(modal);
    input.focus();
    input.select();
  });
}

// The save dialog for one channel's CSV: the page's when it has one, else the shell's.
export async function chooseCsvPath(page, name) {
  const own = page.chooseCsvPath ?? page.dialogs?.chooseCsvPath;
  if (own) return own(name);
  return page.invoke('plugin:dialog|save', {
    title: 'Export Channel', filters: [{ name: 'CSV', extensions: ['csv'] }], defaultPath: name,
  });
}

const SVG_NS = 'http://www.w3.org/2000/svg';
export function sendIcon(page, size = 15) {
  if (page.icon) return page.icon('send', size);
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('aria-hidden', 'true');
  const p = document.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', 'M3 11.5 21 3l-8.5 18-2-7.5z');
  p.setAttribute('fill', 'none');
  p.setAttribute('stroke', 'currentColor');
  p.setAttribute('stroke-width', '2');
  p.setAttribute('stroke-linejoin', 'round');
  svg.append(p);
  return svg;
}
