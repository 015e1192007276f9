// The channel side panel: one row per channel (name, colour dot, reading, tag,
// notes and a note field), the channel menu, and the reader map below them.
import { readingLook, rgbText, thermalColor } from "./colors.js";
import { mountReaderMap } from "./map.js";
import { sendIcon, setProp, setStyle, setTitle, sliderRow } from "./util.js";

export function formatReading(t, unit = "°C") {
  return t == null || !Number.isFinite(t) ? `--${unit}` : `${t.toFixed(1)}${unit}`;
}

export function displayOrder(id, selected) {
  return selected.size >= 2 && selected.has(id) ? id : id + 1000;
}

export function hasTag(tag) {
  return tag != null && tag !== "" && tag !== "N/A";
}

// The file name offered when one channel is exported live.
export function channelFileName(channel, reader, recording) {
  const base = reader?.shows_tags && hasTag(channel.tag) ? channel.tag : channel.name.replace(/\s/g, "-");
  const file = (recording?.default_file || "NoData.csv").replace(/^AllChannels-/, "");
  return `${base}-${file}`;
}

// Selection through the page's own operations where it has them.
export function selectionOps(page) {
  const ui = page.ui;
  const nameOf = (id) => ui.state?.channels?.find((c) => c.id === id)?.name || `Ch ${id}`;
  const selectChannels =
    page.selectChannels ??
    (ui.selectChannels
      ? (ids) => ui.selectChannels(ids)
      : (ids) => {
          ui.selected = new Set(ids);
          ui.opened = new Set();
          const n = ui.selected.size;
          page.setLocalStatus(
            n === 0
              ? "Selection cleared"
              : n === 1
                ? `Selected ${nameOf(ids[0])} (click empty space to clear)`
                : `Selected ${n} Channels (click empty space to clear)`,
          );
          page.rerender?.();
        });
  return {
    selectChannels,
    clickChannel:
      page.clickChannel ??
      (ui.clickChannel
        ? (id) => ui.clickChannel(id)
        : (id) => {
            selectChannels(ui.selected.size === 1 && ui.selected.has(id) ? [] : [id]);
          }),
    toggleChannel:
      page.toggleChannel ??
      (ui.toggleChannel
        ? (id) => ui.toggleChannel(id)
        : (id) => {
            const next = new Set(ui.selected);
            if (next.has(id)) next.delete(id);
            else next.add(id);
            selectChannels([...next]);
          }),
  };
}

// What a row's pieces and handlers reach: the page, its UI state and the selection calls.
/**
 * @typedef {object} PanelContext
 * @property {import("../main.js").Page} page
 * @property {import("../ui-state.js").UiState} ui
 * @property {ReturnType<typeof selectionOps>} ops
 * @property {(id: number, x: number, y: number, time?: number | null) => void} channelMenu
 */

const reviewingIn = (ui) => !!ui.state?.review;
const channelIn = (ui, id) => ui.state?.channels?.find((c) => c.id === id);

function toggleHidden(ctx, id) {
  const hidden = ctx.ui.hidden;
  if (hidden.has(id)) hidden.delete(id);
  else hidden.add(id);
  ctx.page.rerender?.();
}

// --- one channel's row ---

// Puts a text field over the row's name; Enter or leaving it renames, Escape keeps the name.
function startRename(ctx, row) {
  const { page, ui } = ctx;
  if (reviewingIn(ui) || row.editing) return;
  const ch = channelIn(ui, row.id);
  if (!ch) return;
  row.editing = true;
  const input = page.el("input", { type: "text", class: "ch-name", maxLength: 64, "aria-label": "Channel name" });
  input.value = ch.name;
  let finished = false;
  const finish = (send) => {
    if (finished) return;
    finished = true;
    const name = input.value.trim();
    if (send && name) page.dispatch({ type: "rename_channel", id: row.id, name });
    input.replaceWith(row.name);
    row.editing = false;
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      finish(true);
    }
    if (e.key === "Escape") {
      e.preventDefault();
      finish(false);
    }
  });
  input.addEventListener("blur", () => finish(true));
  input.addEventListener("click", (e) => e.stopPropagation());
  row.name.replaceWith(input);
  input.focus();
  input.select();
}

function sendNote(ctx, row) {
  const t = row.input.value.trim();
  if (!t) return;
  ctx.page.dispatch({ type: "add_annotation", channel: row.id, time: null, text: t });
  row.input.value = "";
  row.send.disabled = true;
  row.input.focus();
}

function buildRow(el, id) {
  const row = { id, notesKey: null, lineKey: null, editing: false };
  row.dot = el("button", { type: "button", class: "ch-dot", title: "Show or hide this trace" });
  row.name = el("span", { class: "ch-name" });
  row.temp = el("span", { class: "ch-temp" });
  row.line = el("div", { class: "ch-row" }, row.dot, row.name, el("span", { class: "ch-space" }), row.temp);
  row.tagText = el("span", {});
  row.copy = el("button", { type: "button", class: "ch-copy", title: "Copy Tag ID" }, "Copy");
  row.tag = el("div", { class: "ch-tag" }, row.tagText, row.copy);
  row.notes = el("div", { class: "ch-notes" });
  row.input = el("input", { type: "text", maxLength: 1000, "aria-label": "Add an annotation to this channel" });
  row.send = el(
    "button",
    {
      type: "button",
      class: "chat-send",
      title: "Add annotation",
      "aria-label": "Add annotation",
      disabled: true,
    },
    sendIcon(15),
  );
  row.bar = el("div", { class: "chat-bar" }, row.input, row.send);
  row.more = el("div", { class: "ch-more" }, row.tag, row.notes, row.bar);
  row.root = el("div", { class: "ch" }, row.line, row.more);
  row.root.dataset.id = String(id);
  return row;
}

function bindRow(ctx, row) {
  const { ui, ops } = ctx;
  const id = row.id;
  row.dot.addEventListener("click", (e) => {
    e.stopPropagation();
    toggleHidden(ctx, id);
  });
  row.name.addEventListener("click", (e) => {
    if (reviewingIn(ui)) return;
    e.stopPropagation();
    startRename(ctx, row);
  });
  row.line.addEventListener("click", (e) => {
    if (e.shiftKey || e.metaKey || e.ctrlKey) ops.toggleChannel(id);
    else if (ui.selected.size >= 2 && ui.selected.has(id)) {
      if (ui.opened.has(id)) ui.opened.delete(id);
      else ui.opened.add(id);
      ctx.page.rerender?.();
    } else ops.clickChannel(id);
  });
  row.root.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    ctx.channelMenu(id, e.clientX, e.clientY, null);
  });
  row.copy.addEventListener("click", () => {
    const tag = channelIn(ui, id)?.tag;
    if (hasTag(tag)) navigator.clipboard?.writeText(tag).catch(() => {});
  });
  row.input.addEventListener("input", () => {
    row.send.disabled = !row.input.value.trim();
  });
  row.input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      sendNote(ctx, row);
    }
    if (e.key === "Escape") {
      row.input.value = "";
      row.send.disabled = true;
    }
  });
  row.send.addEventListener("click", () => sendNote(ctx, row));
}

function makeRow(ctx, id) {
  const row = buildRow(ctx.page.el, id);
  bindRow(ctx, row);
  return row;
}

// The row's first line: selection, visibility, colour dot, name and reading. A View that
// changes none of what the line shows leaves it alone: at 96 channels most rows are unchanged.
function paintLine(ctx, row, ch) {
  const { ui, page } = ctx;
  const sel = ui.selected.has(ch.id);
  const hid = ui.hidden.has(ch.id);
  const reviewing = reviewingIn(ui);
  const look = readingLook(ch, reviewing);
  const reading = formatReading(ch.temperature);
  let temp = "";
  if (look === "live") {
    const [low, high] = ui.thermal ?? [20, 30];
    temp = rgbText(thermalColor(ch.temperature, low, high));
  }
  const key = `${sel}|${hid}|${reviewing}|${look}|${ch.color}|${temp}|${reading}|${ch.name}`;
  if (key === row.lineKey) return;
  row.lineKey = key;
  row.root.classList.toggle("sel", sel);
  row.root.classList.toggle("hid", hid);
  row.dot.classList.toggle("off", hid);
  setStyle(row.dot, "--dot", ch.color);
  page.text(row.name, ch.name);
  if (reviewing) row.name.removeAttribute("title");
  else setTitle(row.name, "Click to rename");
  page.text(row.temp, reading);
  row.temp.classList.toggle("live", look === "live");
  row.temp.classList.toggle("stale", look === "stale");
  setStyle(row.temp, "--temp", temp);
}

// The six latest notes of the channel, rebuilt only when they changed.
function paintNotes(ctx, row, ch, state) {
  const el = ctx.page.el;
  const notes = (state.annotations ?? []).filter((a) => a.channel === ch.id).sort((a, b) => a.time - b.time);
  const key = JSON.stringify(notes);
  if (key === row.notesKey) return;
  row.notesKey = key;
  row.notes.replaceChildren();
  const shown = notes.slice(-6);
  if (notes.length > shown.length)
    row.notes.append(el("div", { class: "note-more" }, `+${notes.length - shown.length} earlier`));
  for (const n of shown)
    row.notes.append(el("div", { class: "note" }, el("b", {}, `${n.time.toFixed(1)}s`), " ", n.text));
  setProp(row.notes, "hidden", notes.length === 0);
}

function paintNoteField(ctx, row, ch) {
  const reviewing = reviewingIn(ctx.ui);
  const points = ch.points > 0;
  setProp(row.input, "disabled", !points);
  setProp(
    row.input,
    "placeholder",
    points
      ? reviewing
        ? "Annotate at the timeline’s time"
        : "Add an annotation"
      : reviewing
        ? "No readings to annotate"
        : "Annotate once data comes in",
  );
  setProp(row.send, "disabled", !points || !row.input.value.trim());
}

// A row's details below its line (tag, notes, note field) show for the one selected channel, or
// for each opened one when several are selected.
function paintMore(ctx, row, ch, state) {
  const ui = ctx.ui;
  const open = ui.selected.has(ch.id) && (ui.selected.size === 1 || ui.opened.has(ch.id));
  setProp(row.more, "hidden", !open);
  // A closed row's details are painted when it opens, by the update that opens it.
  if (!open) return;
  setProp(row.tag, "hidden", !state.reader?.shows_tags);
  ctx.page.text(row.tagText, `Tag: ${hasTag(ch.tag) ? ch.tag : "--"}`);
  paintNotes(ctx, row, ch, state);
  paintNoteField(ctx, row, ch);
}

function updateRow(ctx, row, ch, state) {
  paintLine(ctx, row, ch);
  paintMore(ctx, row, ch, state);
}

// --- the channel menu ---

function lightItems(ctx, ch, reader) {
  const { page } = ctx;
  const id = ch.id;
  /** @type {import("../dialogs.js").MenuItem[]} */
  const light = [
    {
      slot: page.el(
        "div",
        { class: "menu-led" },
        page.el("span", {}, "LED:"),
        sliderRow(page.el, ch.led, 0, 100, 1, (percent) => page.dispatch({ type: "set_led", id, percent })),
      ),
    },
    { separator: true },
    { label: "Blink", onClick: () => page.dispatch({ type: "blink_led", id }) },
  ];
  if (reader.shows_tags) {
    light.push({ separator: true });
    light.push(
      ch.brightness_search
        ? {
            label: "Stop Finding Lowest Brightness",
            onClick: () => page.dispatch({ type: "stop_finding_brightness", id }),
          }
        : { label: "Find Lowest Brightness", onClick: () => page.dispatch({ type: "find_lowest_brightness", id }) },
    );
    if (ch.lowest_led != null) light.push({ label: `Lowest reading brightness: ${ch.lowest_led}%`, disabled: true });
  }
  return light;
}

function exportItem(ctx, ch, state) {
  const { page, ui } = ctx;
  const id = ch.id;
  return {
    label: "Export (CSV)...",
    disabled: !(ch.points > 0),
    onClick: async () => {
      if (state.review) {
        const exportDialog = page.openExportDialog ?? page.dialogs?.showExportDialog;
        exportDialog?.(ui.live?.review ?? state.review, [id]);
        return;
      }
      const path = await page.dialogs.chooseCsvPath(channelFileName(ch, state.reader, state.recording));
      if (path) page.dispatch({ type: "export_channel", id, path });
    },
  };
}

/** @returns {import("../dialogs.js").MenuItem[]} */
function channelMenuItems(ctx, ch, state, time) {
  const { page, ui } = ctx;
  const id = ch.id;
  const reader = state.reader;
  /** @type {import("../dialogs.js").MenuItem[]} */
  const items = [
    {
      label: time == null ? "Annotate…" : "Add Annotation Here…",
      disabled: !(ch.points > 0),
      onClick: async () => {
        const answer = await page.dialogs.askText("Add Annotation", "Annotation text", "", {
          placeholder: "What happened here?",
          maxlength: 1000,
        });
        if (answer?.trim()) page.dispatch({ type: "add_annotation", channel: id, time, text: answer });
      },
    },
    { separator: true },
    { label: ui.hidden.has(id) ? "Show Plot" : "Hide Plot", onClick: () => toggleHidden(ctx, id) },
  ];
  if (reader?.has_led && ch.kind === "physical")
    items.push({ separator: true }, { label: `Light Controls (${ch.led}%)`, items: lightItems(ctx, ch, reader) });
  items.push({ separator: true }, exportItem(ctx, ch, state));
  return items;
}

// --- the list ---

/**
 * @param {HTMLElement} root
 * @param {import("../main.js").Page} page
 */
export function mountSidePanel(root, page) {
  const { el } = page;
  const ui = page.ui;
  const rows = new Map();

  const head = el("div", { class: "channels-head" }, "Channels");
  const scroll = el("div", { class: "channel-scroll" });
  root.append(head, scroll);

  function channelMenu(id, x, y, time = null) {
    const state = ui.state;
    const ch = state?.channels?.find((c) => c.id === id);
    if (!ch) return;
    page.dialogs.openMenu(x, y, channelMenuItems(ctx, ch, state, time));
  }
  /** @type {PanelContext} */
  const ctx = { page, ui, ops: selectionOps(page), channelMenu };
  const map = mountReaderMap(root, page, ctx.ops);

  // One row per channel in the view, the selection first when several are chosen, then the
  // view's order; rows of channels gone are removed. The rows are placed in that order in the
  // document itself, so that the list lays out as plain blocks (a new reading lays out its
  // own row, not every row as a flex column would).
  function syncRows(state) {
    const channels = (state.channels ?? []).filter((c) => c.kind !== "block_ref");
    const seen = new Set();
    const placed = [];
    for (const [index, ch] of channels.entries()) {
      seen.add(ch.id);
      let row = rows.get(ch.id);
      if (!row) {
        row = makeRow(ctx, ch.id);
        rows.set(ch.id, row);
      }
      updateRow(ctx, row, ch, state);
      placed.push({ row, order: displayOrder(ch.id, ui.selected), index });
    }
    for (const [id, row] of rows) {
      if (!seen.has(id)) {
        row.root.remove();
        rows.delete(id);
      }
    }
    placed.sort((a, b) => a.order - b.order || a.index - b.index);
    let at = scroll.firstElementChild;
    for (const { row } of placed) {
      if (at === row.root) at = at.nextElementSibling;
      else scroll.insertBefore(row.root, at);
    }
  }

  function update() {
    const state = ui.state;
    if (!state) return;
    syncRows(state);
    map.update(state);
  }

  function scrollToSelection() {
    if (ui.selected.size === 1) {
      const [id] = ui.selected;
      rows.get(id)?.root.scrollIntoView?.({ block: "nearest" });
    } else if (ui.selected.size > 1) scroll.scrollTop = 0;
  }

  function viewChanged() {
    update();
    scrollToSelection();
  }

  page.channelMenu = channelMenu;
  return { update, viewChanged, channelMenu };
}
