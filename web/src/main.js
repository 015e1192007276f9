// Start-up and the render step: the page draws each View whole and keeps only UiState beside it.
import "./style/main.css";
import { createHeldSeries, createSeriesGate, dispatch, invoke, listen, snapshot } from "./bridge.js";
import { byId, el, text } from "./dom.js";
import { UiState, reviewAsLive } from "./ui-state.js";
import * as dialogs from "./dialogs.js";
import { mountToolbar } from "./toolbar.js";
import { mountHome } from "./home.js";
import { mountPlotPanel } from "./plot/panel.js";
import { mountSidePanel } from "./side/panel.js";

const ui = new UiState();
const gate = createSeriesGate({
  request: createHeldSeries({ live: () => ui.live }),
  reviewKey: () => ui.state?.review?.key ?? null,
});

// What the page's parts get: the UI state, the calls to the program and the helpers.
/** @type {((key: number | null) => void)[]} */
const reviewListeners = [];
/** @typedef {typeof page} Page */
const page = {
  ui,
  dispatch,
  invoke,
  /** @param {Parameters<typeof gate.trigger>[0]} query */
  series: (query) => gate.trigger(query),
  rerender: () => ui.notifyViewChanged(),
  setLocalStatus: (t) => ui.setLocalStatus(t),
  el,
  text,
  dialogs,
  // The plot panel resets its zoom and scales when another recording is shown: it sets
  // onReviewChanged, or adds a listener here.
  /** @type {((key: number | null) => void) | null} */
  onReviewChanged: null,
  selectChannels: (ids) => ui.selectChannels(ids),
  clickChannel: (id) => ui.clickChannel(id),
  toggleChannel: (id) => ui.toggleChannel(id),
  onReviewChange: (listener) => reviewListeners.push(listener),
};
dialogs.bindPage(page);

const status = byId("status");
const toolbar = mountToolbar(page);
const home = mountHome(page, toolbar);
const parts = [mountSidePanel(byId("side"), page), mountPlotPanel(byId("workspace"), page)];
let lastReviewKey;
let askedTemperatureFor = null;

// After a render every part redraws; after a change of UiState a part may take a lighter path.
function updateParts(afterUiChange = false) {
  for (const part of parts) {
    try {
      if (afterUiChange && typeof part.viewChanged === "function") part.viewChanged();
      else part.update();
    } catch (e) {
      console.error("Could not draw a part of the page:", e);
    }
  }
}

ui.onViewChanged(() => {
  if (!ui.state) return;
  text(status, ui.localStatus ? ui.localStatus.text : ui.state.status);
  if (!atHome(ui.live)) updateParts(true);
});

function atHome(view) {
  return !!(view?.home && !view.review);
}

/** @param {import("./view.js").View} view */
export function renderView(view) {
  if (!view || typeof view !== "object") return;
  ui.live = view;
  ui.state = reviewAsLive(view);

  const key = view.review ? view.review.key : null;
  if (key !== lastReviewKey) {
    lastReviewKey = key;
    ui.resetChannelState();
    for (const listener of reviewListeners) listener(key);
    page.onReviewChanged?.(key);
  }
  const home_ = atHome(view);
  document.body.classList.toggle("at-home", home_);

  toolbar.update(view);
  home.updateCloud(view);
  toolbar.updateTitle(view);
  text(status, ui.statusFor(view));

  dialogs.showReaderChoice(view.candidates ?? []);
  dialogs.showFirmwareProgress(view.firmware);
  dialogs.showBrightnessSearches(view.brightness_searches ?? []);
  dialogs.showPrompt(view.prompt, view.recording, view.cloud);
  toolbar.updateNotices(view.notices ?? []);

  home.update(view);
  toolbar.layoutAfterRender();

  if (!home_) updateParts();

  const reader = view.reader;
  if (view.link?.phase === "connected" && !home_ && reader?.has_peltier && reader.device_id !== askedTemperatureFor) {
    askedTemperatureFor = reader.device_id;
    dialogs.askExperimentTemperature(reader, view.temp_control?.target);
  }
}

const menuActions = {
  save: () => dialogs.saveOrExport(false),
  save_as: () => dialogs.saveOrExport(true),
  open: () => home.openRecordingFile(),
  board_temps: () => ui.live && dispatch({ type: "set_board_temps", enabled: !ui.live.board_temps }),
  ir_mode_medical: () => dialogs.askIrMode("medical"),
  ir_mode_extended: () => dialogs.askIrMode("extended"),
  about: () =>
    invoke("plugin:app|version", {}).then(
      (v) => dialogs.showAbout(v),
      () => dialogs.showAbout(""),
    ),
  check_updates: () => dispatch({ type: "check_for_updates" }),
  analytics: () => ui.live && dispatch({ type: "share_usage", enabled: !ui.live.share_usage }),
  update_firmware: () => dialogs.updateFirmwareFromMenu(),
};

function onMenu(id) {
  const action = Object.hasOwn(menuActions, id) ? menuActions[id] : null;
  if (action) action();
}

// The shell shows the window once this settles, so that the first frame anyone sees is the
// first View drawn in the page's own faces; until then the page keeps itself hidden.
/** @type {(value?: void) => void} */
let firstViewDrawn = () => {};
window.__korviFirstView = new Promise((resolve) => {
  firstViewDrawn = resolve;
});

// Laying the page out asks for the faces it uses; a face that never arrives holds nothing up
// for long.
async function facesInUse() {
  void document.body.offsetWidth;
  await Promise.race([document.fonts.ready, new Promise((resolve) => setTimeout(resolve, 3000))]);
}

async function start() {
  // Listening never fails (a refused listen is reported and left), so a first snapshot that
  // fails still leaves the page hearing every View and what the shell has to say.
  await listen("menu", onMenu);
  await listen("state", renderView);
  // What the shell itself has to say once the first View is drawn (the page loaded again
  // after its process ended).
  await listen("status", (t) => page.setLocalStatus(String(t)));
  try {
    renderView(await snapshot());
  } catch (e) {
    console.error("Could not take the first snapshot:", e);
  }
  await facesInUse();
  // The WebKitGTK tests read when it was drawn, and that no face was still on its way then.
  const loading = [...document.fonts].filter((f) => f.status === "loading").length;
  performance.mark("korvi-first-view", { detail: { loading } });
  document.documentElement.classList.remove("starting");
  firstViewDrawn();
}

start();
