// The window's frame in headless Chromium against the built assets and a fake shell:
// tool bar, reader button, notices, status bar, title, finishing overlay and the menu events; its
// layout at each width is measured in WebKitGTK (webkit-pages.test.mjs).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { baseView, channel, newCommands, reader, settle, suite, sendEvent, waitUntil } from "./harness.mjs";

const ctx = suite(test, { before, after });

const visibleText = (page, selector) =>
  page.$eval(selector, (n) => (n.hidden || n.closest("[hidden]") ? null : n.innerText.trim())).catch(() => null);

test("the build makes the embedded file set and a page shell without inline code", async () => {
  const { files, dir } = ctx.build;
  const kinds = (re) => files.filter((f) => re.test(f));
  assert.ok(files.includes("/index.html"));
  assert.equal(kinds(/^\/assets\/index-[\w-]+\.js$/).length, 1);
  assert.equal(kinds(/^\/assets\/index-[\w-]+\.css$/).length, 1);
  assert.equal(kinds(/^\/assets\/korvira-[\w-]+\.svg$/).length, 1);
  assert.equal(kinds(/^\/assets\/analytics-[\w-]+\.svg$/).length, 1);
  const fonts = kinds(/^\/assets\/(exo-2|red-hat-display|red-hat-text)-[a-z-]+-\d00-normal-[\w-]+\.woff2?$/);
  assert.equal(fonts.length, 44);
  assert.equal(kinds(/^\/assets\/exo-2-/).length, 20);
  const others = files.filter(
    (f) =>
      !/^\/(index\.html|assets\/(index|korvira|analytics|reader3d)-[\w-]+\.(js|css|svg)|models\/korvi-(4|24|96)\.glb)$/.test(
        f,
      ) && !fonts.includes(f),
  );
  assert.deepEqual(others, [], "no file of another kind (a shared chunk would be one)");

  const html = await readFile(join(dir, "index.html"), "utf8");
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, "no inline script");
  assert.doesNotMatch(html, /<style|\sstyle=/, "no inline style");
  assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">/);
  assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css"/);
  const css = await readFile(join(dir, kinds(/index-[\w-]+\.css$/)[0]), "utf8");
  assert.equal(css.match(/@font-face/g).length, 22);
  assert.equal(css.match(/font-display:\s*swap/g).length, 22);
});

test("the page loads under the production policy and fills the frame from the snapshot", async () => {
  const page = await ctx.open(baseView({ status: "Reading from Sim Reader" }));
  assert.deepEqual(ctx.current.errors, []);
  assert.equal(await visibleText(page, "#status"), "Reading from Sim Reader");
  const order = await page.$$eval("header.toolbar > div", (ds) => ds.map((d) => d.className));
  assert.deepEqual(order, ["toolbar-start", "toolbar-mid", "toolbar-end"]);
  const calls = ctx.shell.calls.map((c) => c.name);
  assert.deepEqual(calls.slice(0, 4), [
    "plugin:event|listen",
    "plugin:event|listen",
    "plugin:event|listen",
    "snapshot",
  ]);
  assert.deepEqual(
    ctx.shell
      .callsOf("plugin:event|listen")
      .map((c) => c.args.event)
      .sort(),
    ["menu", "state", "status"],
  );
});

test("a first snapshot that fails leaves the page hearing Views and the shell's status", async () => {
  const page = await ctx.open(null);
  await waitUntil(() => ctx.shell.callsOf("snapshot").length, "the snapshot");
  await ctx.state(baseView({ status: "Recording from Sim Reader." }));
  await settle(page);
  assert.equal(await visibleText(page, "#status"), "Recording from Sim Reader.");
  await sendEvent(page, "status", "The window's page stopped and was reloaded.");
  await settle(page);
  assert.equal(await visibleText(page, "#status"), "The window's page stopped and was reloaded.");
});

test("tool bar texts follow the View", async () => {
  const page = await ctx.open(baseView());
  const signedIn = { account: { uid: "u", email: "a@b.example", name: "Ann", photo_url: null } };
  const cases = [
    [{}, { save: "Save", pause: "Pause", clear: "Clear", start: null, end: null, back: null, exp: null }],
    [{ toolbar: { recording: false } }, { save: null, pause: null, clear: null }],
    [{ recording: { paused: true } }, { pause: "Resume" }],
    [{ recording: { save_path: "/d/run.csv" } }, { save: "Streaming to CSV" }],
    [{ toolbar: { can_start: true } }, { start: null }],
    [{ toolbar: { can_start: true }, cloud: signedIn }, { start: "Start Recording" }],
    [{ toolbar: { can_end: true } }, { end: "End Session" }],
  ];
  for (const [over, want] of cases) {
    await ctx.state(baseView(over));
    await settle(page);
    const got = {
      save: await visibleText(page, "#saveBtn"),
      pause: await visibleText(page, "#pauseBtn"),
      clear: await visibleText(page, "#clearBtn"),
      start: await visibleText(page, ".start-recording"),
      end: await visibleText(page, ".end-session"),
      back: await visibleText(page, ".back-btn"),
      exp: await visibleText(page, ".export-btn"),
    };
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(over)}: ${k}`);
  }
  assert.equal(await page.getAttribute(".start-recording", "title"), "Begin a new recording on Sim Reader");
  assert.equal(await page.getAttribute("#pauseBtn", "title"), "Pause data collection");
});

test("clicks send their commands", async () => {
  const page = await ctx.open(
    baseView({ recording: { has_data: true, extent: [0, 60] }, toolbar: { can_end: true, home_link: true } }),
  );
  let n = ctx.shell.commands.length;
  await page.click("#pauseBtn");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "toggle_pause" }]);
  n = ctx.shell.commands.length;
  await page.click("#clearBtn");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "clear" }], "60 s is cleared without a question");
  n = ctx.shell.commands.length;
  await page.click(".end-session");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "end_session" }]);
  n = ctx.shell.commands.length;
  assert.equal(await page.getAttribute(".brand", "role"), "link");
  assert.equal(await page.getAttribute(".brand", "title"), "Back to the start page");
  await page.focus(".brand");
  await page.keyboard.press("Enter");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "go_home" }]);

  await ctx.state(baseView({ recording: { has_data: true, extent: [0, 60.5] } }));
  await settle(page);
  assert.equal(await page.getAttribute(".brand", "role"), null);
  n = ctx.shell.commands.length;
  await page.click(".brand");
  await page.click("#clearBtn");
  await page.waitForSelector("dialog.modal >> text=Clear All Data");
  assert.equal(
    await page.textContent("dialog.modal .modal-body"),
    "Some channels have more than 1 minute of data.Are you sure you want to clear all data?",
  );
  await page.click("dialog.modal button:text-is('Cancel')");
  await settle(page);
  assert.equal(ctx.shell.commands.length, n, "no go_home without a home link, no clear when cancelled");
  await page.click("#clearBtn");
  await page.click("dialog.modal button.btn-danger:text-is('Clear')");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "clear" }]);
});

test("the reader button: states, its menu and picks", async () => {
  const page = await ctx.open(
    baseView({ toolbar: { reader: "idle" }, reader: null, link: { phase: "disconnected", transport: null } }),
  );
  assert.equal(await page.textContent(".reader-label"), "Connect a reader");
  let n = ctx.shell.commands.length;
  await page.click(".reader-btn");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "scan_again" }]);

  await ctx.state(
    baseView({
      link: { phase: "connected", transport: "usb" },
      discovered: [
        { name: "Sim Reader", transport: "usb", current: true },
        { name: "Other", transport: "ble", current: false },
      ],
    }),
  );
  await settle(page);
  assert.equal(await page.textContent(".reader-label"), "Sim Reader");
  assert.equal(await page.$eval(".reader-link title", (t) => t.textContent), "Connected over USB");
  await page.click(".reader-btn");
  const items = await page.$$eval(".menu button", (bs) => bs.map((b) => [b.textContent, b.disabled]));
  assert.deepEqual(items, [
    ["Sim Reader · USB  ✓", true],
    ["Other · Bluetooth", false],
    ["Scan again", false],
    ["Disconnect", false],
  ]);
  n = ctx.shell.commands.length;
  await page.click(".menu button:text-is('Other · Bluetooth')");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "pick_discovered", index: 1 }]);
  assert.equal(await page.$(".menu"), null, "the menu closes");
  await page.click(".reader-btn");
  await page.click(".menu button:text-is('Disconnect')");
  assert.deepEqual(await newCommands(ctx.shell, n, 2), [{ type: "pick_discovered", index: 1 }, { type: "disconnect" }]);

  await ctx.state(
    baseView({ toolbar: { reader: "connecting" }, discovered: [{ name: "Nearby", transport: "ble", current: true }] }),
  );
  await settle(page);
  assert.equal(await page.textContent(".reader-label"), "Connecting to Nearby…");
  assert.equal(await page.$eval(".reader-btn .spinner", (s) => s.hidden), false);
});

test("the reader button: the model's picture by its size, no title while its menu is open", async () => {
  const page = await ctx.open(baseView({ toolbar: { reader: "idle" }, reader: null }));
  const picture = () =>
    page.$eval(".reader-btn", (b) => {
      const img = b.querySelector("img.reader-model");
      return img ? img.getAttribute("src").slice(0, 23) + img.getAttribute("src").length : null;
    });
  assert.equal(await picture(), null, "no picture before a reader is found");
  const lengths = {};
  for (const size of ["KORVI-4", "KORVI-24", "KORVI-96"]) {
    await ctx.state(baseView({ reader: reader({ size }) }));
    await settle(page);
    const got = await picture();
    assert.match(got ?? "", /^data:image\/webp;base64,\d+$/, size);
    lengths[size] = got;
  }
  assert.equal(new Set(Object.values(lengths)).size, 3, "each model has a picture of its own");
  await ctx.state(baseView({ reader: reader({ size: "KORVI-7" }) }));
  await settle(page);
  assert.equal(await picture(), null, "a model without a picture shows none");
  assert.equal(await page.textContent(".reader-label"), "Sim Reader", "and keeps its text");

  const title = () => page.getAttribute(".reader-btn", "title");
  assert.equal(await title(), "The readers found, Scan again and Disconnect");
  for (const close of [() => page.keyboard.press("Escape"), () => page.mouse.click(5, 400)]) {
    await page.click(".reader-btn");
    await page.waitForSelector(".menu");
    assert.equal(await title(), null, "no title over the open menu");
    await ctx.state(baseView({ status: "Still connected" }));
    await settle(page);
    assert.equal(await title(), null, "a render while it is open keeps it without one");
    await close();
    assert.equal(await page.$(".menu"), null);
    assert.equal(await title(), "The readers found, Scan again and Disconnect", "back once the menu closed");
  }
});

test("Pause keeps the width of Resume, and Resume that of Pause", async () => {
  const page = await ctx.open(baseView());
  const pause = () => page.$eval("#pauseBtn", (b) => [b.innerText.trim(), b.dataset.reserve, b.offsetWidth]);
  const [label, reserve, width] = await pause();
  assert.deepEqual([label, reserve], ["Pause", "Resume"]);
  await ctx.state(baseView({ recording: { paused: true } }));
  await settle(page);
  assert.deepEqual(await pause(), ["Resume", "Pause", width]);
});

test("texts from outside show literally, never as markup", async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>Bold</b>';
  const page = await ctx.open(
    baseView({
      reader: reader({ name: evil }),
      status: evil,
      discovered: [{ name: evil, transport: "usb", current: true }],
      notices: [{ kind: "device_error", title: evil, summary: evil, detail: evil, entries: [evil] }],
      candidates: [evil],
    }),
  );
  assert.equal(await page.textContent(".reader-label"), evil);
  assert.equal(await page.textContent("#status"), evil);
  assert.equal(await page.textContent(".notice h3"), evil);
  assert.equal(await page.textContent(".pick-list button"), evil);
  assert.equal(
    await page.$$eval(
      "img[src='x'], b",
      (n) => n.filter((e) => e.textContent === "Bold").length + n.filter((e) => e.tagName === "IMG").length,
    ),
    0,
  );
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
});

test("notice cards: five entries, then a count of the rest; OK dismisses by kind", async () => {
  const notice = (entries) => ({
    kind: "range_warning",
    title: "Out of range",
    summary: "Some channels",
    detail: "",
    entries,
  });
  const page = await ctx.open(baseView({ notices: [notice(["a", "b", "c", "d", "e"])] }));
  assert.deepEqual(await page.$$eval(".notice li", (l) => l.map((x) => x.textContent)), ["a", "b", "c", "d", "e"]);
  assert.equal(await page.$(".notice .fine"), null, "no fine line without a detail");
  await ctx.state(
    baseView({ notices: [{ ...notice(["a", "b", "c", "d", "e", "f", "g"]), detail: "See the manual" }] }),
  );
  await settle(page);
  const items = await page.$$eval(".notice li", (l) => l.map((x) => [x.textContent, x.title]));
  assert.equal(items.length, 6);
  assert.deepEqual(items[5], ["…and 2 more", "f\ng"]);
  assert.equal(await page.textContent(".notice .fine"), "See the manual");
  // The same notices again keep the very same card.
  await page.$eval(".notice", (n) => (n.dataset.mark = "kept"));
  await ctx.state(
    baseView({ notices: [{ ...notice(["a", "b", "c", "d", "e", "f", "g"]), detail: "See the manual" }] }),
  );
  await settle(page);
  assert.equal(await page.$eval(".notice", (n) => n.dataset.mark ?? null), "kept");
  const n = ctx.shell.commands.length;
  await page.click(".notice button:text-is('OK')");
  assert.deepEqual(await newCommands(ctx.shell, n), [{ type: "dismiss_notice", kind: "range_warning" }]);
});

test("window title is set through the shell only when it changes", async () => {
  const page = await ctx.open(baseView());
  await ctx.state(baseView({ recording: { has_data: true } }));
  await ctx.state(baseView({ recording: { has_data: true } }));
  await ctx.state(baseView({ recording: { has_data: true, save_path: "C:\\runs\\heat.csv" } }));
  await settle(page);
  assert.deepEqual(
    ctx.shell.callsOf("plugin:window|set_title").map((c) => c.args),
    [
      { label: "main", value: "KORVI Vovuduviv" },
      { label: "main", value: "KORVI Vovuduviv — Untitled Trace" },
      { label: "main", value: "KORVI Vovuduviv — heat.csv" },
    ],
  );
  assert.equal(await page.title(), "KORVI Vovuduviv — heat.csv");
});

test("the finishing overlay shows exactly while the View says so", async () => {
  const page = await ctx.open(baseView());
  assert.equal(await page.$eval(".finishing", (n) => n.hidden), true);
  await ctx.state(baseView({ finishing: "Saving the last of the recording…" }));
  await settle(page);
  // That it covers the window is measured in WebKitGTK (webkit-pages.test.mjs).
  assert.equal(await page.$eval(".finishing", (n) => n.hidden), false);
  assert.equal(await page.textContent(".finishing"), "Saving the last of the recording…");
  await ctx.state(baseView());
  await settle(page);
  assert.equal(await page.$eval(".finishing", (n) => n.hidden), true);
});

test("menu events: items that need a View wait for one; the others act", async () => {
  const page = await ctx.open(null);
  await waitUntil(() => ctx.shell.callsOf("snapshot").length, "the snapshot");
  await sendEvent(page, "menu", "board_temps");
  await sendEvent(page, "menu", "analytics");
  await settle(page);
  assert.deepEqual(ctx.shell.commands, []);
  await ctx.state(baseView({ board_temps: true, share_usage: false }));
  await sendEvent(page, "menu", "board_temps");
  await sendEvent(page, "menu", "analytics");
  await sendEvent(page, "menu", "check_updates");
  await sendEvent(page, "menu", "quit");
  await sendEvent(page, "menu", "no_such_item");
  assert.deepEqual(await newCommands(ctx.shell, 0, 3), [
    { type: "set_board_temps", enabled: false },
    { type: "share_usage", enabled: true },
    { type: "check_for_updates" },
  ]);
  await ctx.state(baseView({ link: { phase: "disconnected", transport: null } }));
  await sendEvent(page, "menu", "update_firmware");
  assert.deepEqual((await newCommands(ctx.shell, 3))[0], { type: "update_firmware_file", path: "" });
  await sendEvent(page, "menu", "about");
  await page.waitForSelector("dialog.modal >> text=About KORVI Vovuduviv");
  assert.match(await page.textContent("dialog.modal .modal-body"), /Version: 0\.11\.18/);
});

test("the status bar keeps the page's own text until the engine says something new", async () => {
  const page = await ctx.open(baseView({ status: "Connected", recording: { has_data: false } }));
  await sendEvent(page, "menu", "save");
  await waitUntil(async () => (await page.textContent("#status")) === "No data to save.", "the local status");
  await ctx.state(baseView({ status: "Connected" }));
  await settle(page);
  assert.equal(await page.textContent("#status"), "No data to save.");
  await ctx.state(baseView({ status: "Recording" }));
  await settle(page);
  assert.equal(await page.textContent("#status"), "Recording");
});

test("review title fields rename and describe the review", async () => {
  const review = {
    key: 4,
    name: "Heat run",
    file: "/data/heat.csv",
    project: null,
    description: "",
    reader: reader(),
    channels: [channel(0)],
    annotations: [],
    extent: [0, 100],
    cursor: 0,
    start_local: null,
    params: [],
    read_only: "its columns are not ours",
    unsaved: false,
  };
  const page = await ctx.open(baseView({ review }));
  assert.equal(await page.$eval(".toolbar", (t) => t.classList.contains("reviewing")), true);
  assert.equal(await page.$eval(".reader-btn", (b) => b.hidden), true);
  assert.equal(await page.inputValue(".review-name"), "Heat run");
  assert.equal(
    await page.getAttribute(".review-name", "title"),
    "/data/heat.csv\nChanges stay in this app: its columns are not ours.",
  );
  assert.equal(await page.getAttribute(".back-btn", "title"), "Back to the live recording");
  const n = ctx.shell.commands.length;
  await page.fill(".review-name", "   ");
  await page.press(".review-name", "Enter");
  await page.fill(".review-name", "  New name ");
  await page.press(".review-name", "Enter");
  await page.fill(".review-description", "  what we did ");
  await page.press(".review-description", "Enter");
  await page.fill(".review-description", "scratch");
  await page.press(".review-description", "Escape");
  assert.deepEqual(await newCommands(ctx.shell, n, 2), [
    { type: "rename_review", name: "New name" },
    { type: "describe_review", description: "what we did" },
  ]);
  assert.equal(await page.inputValue(".review-description"), "");
  await page.click(".back-btn");
  assert.deepEqual((await newCommands(ctx.shell, n, 3))[2], { type: "close_review" });
});
