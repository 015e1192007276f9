// The side panel and reader map in the built page over the fake shell: the
// exact commands its controls send, the grids of the three readers, selection,
// and the 3-D reader under the cells with its fallback to the flat grid.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import {
  baseView,
  buildOnce,
  channel,
  FakeShell,
  openPage,
  reader,
  removeBuild,
  sendEvent,
  startServer,
} from "./harness.mjs";
import { launchBrowser } from "./reader3d-support.mjs";

const COLOURS = ["#e6194b", "#3cb44b", "#ffe119", "#4363d8", "#f58231", "#911eb4"];

function readerView(size, count, cols, overrides = {}, readerOverrides = {}) {
  return baseView({
    reader: reader({ size, cols, rows: Math.ceil(count / cols), channel_count: count, ...readerOverrides }),
    channels: Array.from({ length: count }, (_, i) =>
      channel(i, {
        name: `W${i + 1}`,
        color: COLOURS[i % COLOURS.length],
        temperature: i % 7 === 6 ? null : 21 + i * 0.25,
      }),
    ),
    ...overrides,
  });
}

let build;
const browsers = {};
before(async () => {
  build = await buildOnce();
});
after(async () => {
  for (const b of Object.values(browsers)) await b.close();
  await removeBuild();
});

// One browser of each kind for the whole file; each session gets its own shell, server and page.
async function session(browserOptions, view) {
  const kind = browserOptions.webgl ? "webgl" : "flat";
  browsers[kind] ??= await launchBrowser(browserOptions);
  const shell = new FakeShell();
  const server = await startServer(build.dir, shell);
  const { page, context, errors } = await openPage(browsers[kind], server, shell, { clock: false, view });
  page.setDefaultTimeout(20_000);
  return {
    shell,
    page,
    errors,
    async close() {
      await context.close();
      await server.close();
    },
  };
}

const lastCommand = (shell) => shell.commands.at(-1);

// Waits (bounded) until the page's last command reaching the shell is `expected`: the page
// sends it over the bridge, which a loaded machine may take a while to carry.
async function expectLastCommand(shell, expected, ms = 15000) {
  const end = Date.now() + ms;
  while (!isDeepStrictEqual(lastCommand(shell), expected) && Date.now() < end)
    await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(lastCommand(shell), expected, `the shell got ${JSON.stringify(expected)} within ${ms / 1000} s`);
}

// Waits (bounded) for a condition on the test side, such as a command reaching the shell.
async function until(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe("commands from the side panel (flat grid)", () => {
  let s;
  before(async () => {
    const view = readerView("KORVI-24", 24, 6, {}, { has_led: true, shows_tags: true });
    view.channels[2].tag = "TAG-3";
    view.channels[2].lowest_led = 12;
    s = await session({ webgl: false }, view);
    await s.page.waitForSelector('.ch[data-id="0"]');
  });
  after(async () => {
    await s.close();
  });

  test("renaming a channel sends the trimmed name; Escape sends nothing", async () => {
    const { page, shell } = s;
    await page.click('.ch[data-id="0"] .ch-name');
    await page.fill('.ch[data-id="0"] input.ch-name', "  Left well  ");
    await page.keyboard.press("Enter");
    await expectLastCommand(shell, { type: "rename_channel", id: 0, name: "Left well" });
    const before = shell.commands.length;
    await page.click('.ch[data-id="1"] .ch-name');
    await page.fill('.ch[data-id="1"] input.ch-name', "Nope");
    await page.keyboard.press("Escape");
    assert.equal(shell.commands.length, before);
    assert.equal(await page.textContent('.ch[data-id="1"] .ch-name'), "W2");
  });

  test("the note field of the selected channel sends add_annotation and empties itself", async () => {
    const { page, shell } = s;
    await page.click('.ch[data-id="1"] .ch-temp');
    await page.waitForSelector('.ch[data-id="1"] .ch-more:not([hidden])');
    const field = '.ch[data-id="1"] .chat-bar input';
    assert.equal(await page.getAttribute(field, "placeholder"), "Add an annotation");
    assert.ok(await page.isDisabled('.ch[data-id="1"] .chat-send'));
    await page.fill(field, "  seeded  ");
    await page.keyboard.press("Enter");
    await expectLastCommand(shell, { type: "add_annotation", channel: 1, time: null, text: "seeded" });
    assert.equal(await page.inputValue(field), "");
    assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), field));
  });

  test("renaming the reader sends rename_reader", async () => {
    const { page, shell } = s;
    await page.fill(".map-name", "Bench 2");
    await page.keyboard.press("Enter");
    await expectLastCommand(shell, { type: "rename_reader", name: "Bench 2" });
  });

  test("the channel menu: LED slider, blink, brightness search and its result", async () => {
    const { page, shell } = s;
    await page.click('.ch[data-id="2"] .ch-row', { button: "right" });
    await page.click(".menu >> text=Light Controls (0%)");
    await page.click(".menu >> text=Blink");
    await expectLastCommand(shell, { type: "blink_led", id: 2 });
    await page.click('.ch[data-id="2"] .ch-row', { button: "right" });
    await page.click(".menu >> text=Light Controls (0%)");
    assert.equal(await page.locator(".menu >> text=Lowest reading brightness: 12%").count(), 1);
    await page.evaluate(() => {
      const input = [...document.querySelectorAll(".menu input[type=range]")].at(-1);
      input.value = "70";
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await expectLastCommand(shell, { type: "set_led", id: 2, percent: 70 });
    await page.click(".menu >> text=Find Lowest Brightness");
    await expectLastCommand(shell, { type: "find_lowest_brightness", id: 2 });
  });

  test("export of one channel proposes its tag and the recording name and sends export_channel", async () => {
    const { page, shell } = s;
    shell.answer("plugin:dialog|save", "/home/user/Documents/out.csv");
    await page.click('.ch[data-id="2"] .ch-row', { button: "right" });
    await page.click(".menu >> text=Export (CSV)...");
    await until(() => lastCommand(shell)?.type === "export_channel");
    const save = shell.callsOf("plugin:dialog|save").at(-1);
    assert.match(save.args.defaultPath, /TAG-3-recording\.csv$/);
    await expectLastCommand(shell, { type: "export_channel", id: 2, path: "/home/user/Documents/out.csv" });
  });

  test("the dot hides the trace without a command", async () => {
    const { page, shell } = s;
    const before = shell.commands.length;
    await page.click('.ch[data-id="3"] .ch-dot');
    assert.ok(await page.locator('.ch[data-id="3"].hid .ch-dot.off').count());
    assert.equal(shell.commands.length, before);
    await page.click('.ch[data-id="3"] .ch-dot');
    assert.equal(await page.locator('.ch[data-id="3"].hid').count(), 0);
  });

  test("rubber band: a plain one replaces the selection, one with shift adds to it", async () => {
    const { page } = s;
    const box = async (id) => page.locator(`.map-grid .cell[data-id="${id}"]`).boundingBox();
    const drag = async (from, to, shift) => {
      const a = await box(from),
        b = await box(to);
      if (shift) await page.keyboard.down("Shift");
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
      await page.mouse.up();
      if (shift) await page.keyboard.up("Shift");
    };
    const selected = () =>
      page.$$eval(".map-grid .cell.sel", (cells) => cells.map((c) => Number(c.dataset.id)).sort((x, y) => x - y));
    await drag(0, 7, false);
    assert.deepEqual(await selected(), [0, 1, 6, 7]);
    await drag(16, 17, true);
    assert.deepEqual(await selected(), [0, 1, 6, 7, 16, 17]);
    // The rows follow, as they stand on the screen: the selection first, in id order.
    const order = await page.$$eval(".ch", (rows) =>
      rows
        .map((r) => [Number(r.dataset.id), r.getBoundingClientRect().top])
        .sort((a, b) => a[1] - b[1])
        .slice(0, 6)
        .map((r) => r[0]),
    );
    assert.deepEqual(order, [0, 1, 6, 7, 16, 17]);
    await drag(20, 21, false);
    assert.deepEqual(await selected(), [20, 21]);
    await page.click('.map-grid .cell[data-id="5"]');
    assert.deepEqual(await selected(), [5]);
  });

  test("block temperature control sends set_temp_control with the target kept in range", async () => {
    const { page, shell } = s;
    const view = readerView(
      "KORVI-24",
      24,
      6,
      { temp_control: { enabled: false, target: 37, block_temperature: 36.46 } },
      { has_peltier: true, device_id: "PELTIER-1" },
    );
    shell.view = view;
    await sendEvent(page, "state", view);
    await page.click("text=Not Now");
    await page.click(".map-controls >> text=Block Temp.");
    assert.equal(await page.locator(".menu >> text=Block: 36.5°C").count(), 1);
    await page.check(".menu input[type=checkbox]");
    await expectLastCommand(shell, { type: "set_temp_control", enabled: true, target: 37 });
    await page.fill(".menu input[type=number]", "120");
    await page.press(".menu input[type=number]", "Tab");
    await expectLastCommand(shell, { type: "set_temp_control", enabled: true, target: 95 });
    await page.keyboard.press("Escape");
  });

  test("cells: contrast text, titles and long readings", async () => {
    const { page, shell } = s;
    const view = readerView("KORVI-24", 24, 6);
    view.channels[0].color = "#ffff00";
    view.channels[1].color = "#1f2328";
    view.channels[2].color = "rgb(255 255 0)";
    view.channels[3].temperature = -12.5;
    view.channels[4].color = "color-mix(in srgb, #1f2328 90%, white)";
    view.channels[5].color = "oklch(0.95 0.1 100)";
    shell.view = view;
    await sendEvent(page, "state", view);
    const cell = (id) =>
      page.$eval(`.map-grid .cell[data-id="${id}"]`, (c) => ({
        color: getComputedStyle(c).color,
        title: c.title,
        long: c.classList.contains("long"),
        text: c.textContent,
      }));
    assert.equal((await cell(0)).color, "rgb(0, 0, 0)");
    assert.equal((await cell(1)).color, "rgb(255, 255, 255)");
    assert.equal((await cell(2)).color, "rgb(0, 0, 0)");
    // Colours that are not hex texts still get the text that reads best on them.
    assert.equal((await cell(4)).color, "rgb(255, 255, 255)");
    assert.equal((await cell(5)).color, "rgb(0, 0, 0)");
    assert.deepEqual(await cell(3), {
      color: (await cell(3)).color,
      title: "W4: -12.5°C",
      long: true,
      text: "W4-12.5°",
    });
    assert.equal((await cell(6)).title, "W7: --°C");
  });

  test("a view that changes one reading touches only the elements that show it", async () => {
    const { page, shell } = s;
    const view = readerView("KORVI-24", 24, 6);
    shell.view = view;
    await sendEvent(page, "state", view);
    // Every change of the side panel's elements from here on, by the element it touched.
    const watch = () =>
      page.evaluate(() => {
        const side = document.getElementById("side");
        window.sideChanges = [];
        window.sideWatch?.disconnect();
        window.sideWatch = new MutationObserver((records) => {
          for (const r of records) {
            const node = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
            const where = node.closest("[data-id]");
            const what = r.type === "attributes" ? r.attributeName : r.type;
            window.sideChanges.push(
              `${where ? `#${where.dataset.id} ` : ""}${node.className || node.tagName}: ${what}`,
            );
          }
        });
        window.sideWatch.observe(side, { subtree: true, attributes: true, characterData: true, childList: true });
      });
    const changes = () => page.evaluate(() => [...new Set(window.sideChanges)].sort());
    await watch();
    await sendEvent(page, "state", view);
    assert.deepEqual(await changes(), [], "the same view again touches nothing");
    const next = structuredClone(view);
    next.channels[3].temperature = 30.5;
    shell.view = next;
    await sendEvent(page, "state", next);
    assert.deepEqual(await changes(), [
      "#3 cell live: title",
      "#3 ch-temp live: childList",
      "#3 ch-temp live: style",
      "#3 reading: childList",
    ]);
  });

  test("readings of a channel the engine reports unresponsive stay, greyed, out of the live colours", async () => {
    const { page, shell } = s;
    const view = readerView("KORVI-24", 24, 6);
    view.channels[1].status = "unresponsive";
    view.channels[2].status = "unresponsive";
    view.channels[2].temperature = null;
    shell.view = view;
    await sendEvent(page, "state", view);
    const look = (id) =>
      page.evaluate((cid) => {
        const temp = document.querySelector(`.ch[data-id="${cid}"] .ch-temp`);
        const cell = document.querySelector(`.map-grid .cell[data-id="${cid}"]`);
        return {
          temp: temp.textContent,
          tempClass: temp.className,
          tempColour: temp.style.getPropertyValue("--temp"),
          cell: cell.className,
          background: cell.style.background,
          reading: cell.lastChild.textContent,
        };
      }, id);
    const live = await look(0);
    assert.match(live.tempColour, /^rgb\(/, "a live reading has its thermal colour");
    assert.deepEqual(live, {
      temp: "21.0°C",
      tempClass: "ch-temp live",
      tempColour: live.tempColour,
      cell: "cell live",
      background: "rgb(230, 25, 75)",
      reading: "21.0°",
    });
    assert.deepEqual(await look(1), {
      temp: "21.3°C",
      tempClass: "ch-temp stale",
      tempColour: "",
      cell: "cell stale",
      background: "",
      reading: "21.3°",
    });
    assert.deepEqual(await look(2), {
      temp: "--°C",
      tempClass: "ch-temp",
      tempColour: "",
      cell: "cell",
      background: "",
      reading: "--",
    });
    view.channels[1].status = "active";
    shell.view = view;
    await sendEvent(page, "state", view);
    assert.equal((await look(1)).tempClass, "ch-temp live", "a channel that answers again is live again");
  });
});

describe("grids of the three readers (flat)", () => {
  let s;
  before(async () => {
    s = await session({ webgl: false }, readerView("KORVI-4", 4, 2));
  });
  after(async () => {
    await s.close();
  });

  test("4 channels: 2 by 2 big cells in °C; 24: 4 by 6 in °; 96: dots with a magnifier", async () => {
    const { page, shell } = s;
    await page.waitForSelector(".map-grid.big");
    assert.equal(await page.locator(".map-grid.big .cell").count(), 4);
    assert.match(await page.textContent('.map-grid .cell[data-id="0"]'), /°C$/);
    for (const [size, count, cols, cls, cell] of [
      ["KORVI-24", 24, 6, ".map-grid:not(.big):not(.dots)", ".cell"],
      ["KORVI-96", 96, 12, ".map-grid.dots", ".dot"],
    ]) {
      const view = readerView(size, count, cols);
      shell.view = view;
      await sendEvent(page, "state", view);
      await page.waitForSelector(cls);
      assert.equal(await page.locator(`.map-grid ${cell}`).count(), count);
      assert.equal(await page.locator(".map-grid .lbl").count(), cols + Math.ceil(count / cols));
    }
    assert.match(await page.textContent(".map-grid .lbl >> nth=12"), /^A$/);
    await page.hover('.map-grid .dot[data-id="12"]');
    await page.waitForSelector(".magnifier");
    assert.equal(await page.textContent(".magnifier"), "W1324.0°C");
    await page.hover('.map-grid .dot[data-id="13"]');
    assert.equal(await page.textContent(".magnifier"), "W14--");
    await page.mouse.move(5, 5);
    assert.equal(await page.locator(".magnifier").count(), 0);
  });

  // Where the rows scroll to is measured in WebKitGTK (webkit-side.test.mjs).
  test("selecting one channel on the map says so in the status line", async () => {
    const { page } = s;
    await page.click('.map-grid .dot[data-id="80"]');
    assert.match(await page.textContent("#status"), /^Selected W81 \(click empty space to clear\)$/);
  });
});

describe("while reviewing a recording", () => {
  test("names are not renamed, notes annotate at the timeline and export opens the review export", async () => {
    const live = readerView("KORVI-4", 4, 2, {
      link: { phase: "disconnected", transport: null },
      reader: null,
      channels: [],
    });
    const recorded = readerView("KORVI-4", 4, 2);
    recorded.channels[3].points = 0;
    live.review = {
      key: 7,
      name: "Run 7",
      file: "/tmp/run7.csv",
      project: null,
      description: "",
      reader: recorded.reader,
      channels: recorded.channels,
      annotations: [{ id: 1, time: 2.5, text: "lid closed", channel: 0 }],
      extent: [0, 30],
      cursor: 12,
      start_local: null,
      params: [],
      read_only: null,
      unsaved: false,
    };
    const s = await session({ webgl: false }, live);
    try {
      const { page, shell } = s;
      await page.waitForSelector('.ch[data-id="0"]');
      assert.equal(await page.getAttribute('.ch[data-id="0"] .ch-name', "title"), null);
      await page.click('.ch[data-id="0"] .ch-name');
      assert.equal(await page.locator("input.ch-name").count(), 0);
      assert.equal(
        await page.getAttribute('.ch[data-id="0"] .chat-bar input', "placeholder"),
        "Annotate at the timeline’s time",
      );
      assert.equal(await page.textContent('.ch[data-id="0"] .ch-notes'), "2.5s lid closed");
      assert.ok(await page.$eval(".map-name", (n) => n.readOnly && n.title === "Sim Reader"));
      await page.click('.ch[data-id="3"] .ch-row');
      assert.equal(
        await page.getAttribute('.ch[data-id="3"] .chat-bar input', "placeholder"),
        "No readings to annotate",
      );
      await page.click('.ch[data-id="1"] .ch-row', { button: "right" });
      await page.click(".menu >> text=Export (CSV)...");
      await page.waitForSelector(".export-count");
      assert.equal(shell.commands.filter((c) => c.type === "export_channel").length, 0);
    } finally {
      await s.close();
    }
  });
});

describe("the 3-D reader under the map", () => {
  test("a connected reader puts its model under the map without errors", async () => {
    const s = await session({ webgl: true }, readerView("KORVI-24", 24, 6));
    try {
      const { page } = s;
      await page.waitForFunction(
        () => {
          const h = document.querySelector(".map-grid-host");
          return h?.classList.contains("on-reader") && !h.classList.contains("veiled");
        },
        null,
        { timeout: 30_000 },
      );
      assert.equal(await page.locator(".map-grid-host.wide .reader-layer canvas.reader-canvas").count(), 1);
      // The cells' places on the wells are measured in WebKitGTK (webkit-side.test.mjs).
      assert.deepEqual(
        s.errors.filter((e) => !/Failed to load resource/.test(e)),
        [],
      );
    } finally {
      await s.close();
    }
  });

  test("the intro plays once per connection and not after a reconnection of the same link", async () => {
    const s = await session({ webgl: true }, readerView("KORVI-4", 4, 2));
    try {
      const { page, shell } = s;
      const host = ".map-grid-host";
      await page.waitForSelector(`${host}.intro`, { timeout: 30_000 });
      await page.waitForSelector(`${host}.on-reader:not(.intro):not(.veiled)`, { timeout: 30_000 });
      const send = async (phase, onLink) => {
        const v = readerView("KORVI-4", 4, 2, { link: { phase, transport: "usb" } }, { on_this_link: onLink });
        shell.view = v;
        await sendEvent(page, "state", v);
        return page.locator(`${host}.intro`).count();
      };
      assert.equal(await send("reconnecting", false), 0);
      assert.equal(await send("connected", false), 0);
      assert.equal(await send("connected", true), 0, "a reconnection does not replay it");
      assert.equal(await send("disconnected", false), 0);
      assert.equal(await send("connecting", false), 0);
      assert.equal(await send("connected", true), 1, "a new connection plays it again");
      assert.equal(await send("disconnected", false), 0, "a link that is no longer connected ends it");
      assert.equal(await page.locator(`${host}.veiled`).count(), 0);
    } finally {
      await s.close();
    }
  });

  test("without WebGL the map falls back to the flat grid and never tries again", async () => {
    const s = await session({ webgl: false }, readerView("KORVI-4", 4, 2));
    try {
      const { page, shell } = s;
      await page.waitForFunction(() => {
        const h = document.querySelector(".map-grid-host");
        return h?.querySelector(".map-grid") && !h.classList.contains("on-reader");
      });
      assert.equal(await page.locator(".reader-layer").count(), 0);
      assert.equal(await page.locator(".map-grid.big .cell").count(), 4);
      const view = readerView("KORVI-24", 24, 6);
      shell.view = view;
      await sendEvent(page, "state", view);
      assert.equal(await page.locator(".map-grid-host.on-reader").count(), 0, "no second attempt");
    } finally {
      await s.close();
    }
  });

  test("a model that fails to download falls back to the flat grid", async () => {
    // The shell answers an unknown path with the page shell, so the model comes back as HTML.
    await rm(path.join(build.dir, "models", "korvi-96.glb"));
    const s = await session({ webgl: true }, readerView("KORVI-96", 96, 12));
    try {
      const { page } = s;
      await page.waitForFunction(
        () => {
          const h = document.querySelector(".map-grid-host");
          return h?.querySelector(".map-grid.dots") && !h.classList.contains("on-reader");
        },
        null,
        { timeout: 30_000 },
      );
      assert.equal(await page.locator(".map-grid .dot").count(), 96);
    } finally {
      await s.close();
    }
  });
});
