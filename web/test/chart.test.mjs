// The canvas chart in headless Chromium: zoom, pan, pick, wheel, cursor, tooltip, markers
// and gaps, driven with the real pointer and read back from the chart's callbacks and pixels.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { FakeShell, launchBrowser, startServer } from "./harness.mjs";
import { buildChartHarness } from "./chart-support.mjs";
import { timeAxisInk, titleClearance } from "./chart-pixels.mjs";

let built;
let server;
let browser;
let page;

before(async () => {
  built = await buildChartHarness();
  server = await startServer(built.dir, new FakeShell());
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 900, height: 500 } });
  page = await context.newPage();
  page.setDefaultTimeout(5000);
  page.on("pageerror", (e) => {
    throw e;
  });
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => !!window.harness);
});

after(async () => {
  await browser?.close();
  await server?.close();
  await built?.remove();
});

const h = (fn, ...args) => page.evaluate(([name, a]) => window.harness[name](...a), [fn, args]);
const events = () => h("events");
const at = (t, v) => h("at", t, v);
const flat = (key, value, { from = 0, to = 100, color = "#2060d0", label } = {}) => {
  const x = [];
  const y = [];
  for (let t = from; t <= to; t++) {
    x.push(t);
    y.push(value);
  }
  return { x, y, key, color, label: label ?? `Ch ${key}`, width: 1 };
};
const ALL = ["onZoom", "onPick", "onCursor", "onMarkerMove", "onMarkerEdit", "onContext"];

async function chart(options, series, full) {
  await h("make", { options, callbacks: ALL });
  await h("setSeries", series, full);
}

async function drag(from, to, { shift = false, steps = 6 } = {}) {
  await page.mouse.move(from.x, from.y);
  await h("painted");
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
  await h("painted");
}

test("pointer drags: zoom over 6 px, a pick at 6 px or less, pan only when zoomed", async () => {
  const interactive = { zoomable: true, wheelZoom: true, hoverAll: true };
  const cases = [
    // [what, start (t, v), end (t, v) or pixel offset, shift, zoomed first, expected events]
    {
      what: "drag zooms to the times between its ends",
      from: [20, 25],
      to: [60, 25],
      expect: (e) => {
        assert.equal(e.length, 1);
        assert.equal(e[0][0], "onZoom");
        assert.ok(Math.abs(e[0][1][0] - 20) < 0.2 && Math.abs(e[0][1][1] - 60) < 0.2, JSON.stringify(e));
      },
    },
    {
      what: "a 6 px drag on a trace picks it",
      from: [50, 30],
      dx: 6,
      expect: (e) => assert.deepEqual(e, [["onPick", "1"]]),
    },
    {
      what: "a click away from every trace picks nothing",
      from: [50, 25],
      dx: 0,
      expect: (e) => assert.deepEqual(e, [["onPick", null]]),
    },
    {
      what: "shift-drag on an unzoomed chart zooms",
      from: [10, 25],
      to: [40, 25],
      shift: true,
      expect: (e) => {
        assert.equal(e[0][0], "onZoom");
        assert.ok(Math.abs(e[0][1][0] - 10) < 0.2 && Math.abs(e[0][1][1] - 40) < 0.2);
      },
    },
    {
      what: "shift-drag on a zoomed chart pans with the span kept",
      zoom: [20, 60],
      from: [40, 25],
      to: [30, 25],
      shift: true,
      expect: (e) => {
        const last = e.at(-1);
        assert.equal(last[0], "onZoom");
        assert.ok(Math.abs(last[1][0] - 30) < 0.3 && Math.abs(last[1][1] - 70) < 0.3, JSON.stringify(last));
      },
    },
    {
      what: "a pan stops at the end of the full range",
      zoom: [20, 60],
      from: [60, 25],
      to: [5, 25],
      shift: true,
      expect: (e) => {
        assert.deepEqual(e.at(-1), ["onZoom", [60, 100]]);
      },
    },
  ];
  for (const c of cases) {
    await chart(interactive, [flat("0", 20), flat("1", 30)], [0, 100]);
    if (c.zoom) await h("setDomain", c.zoom);
    const from = await at(...c.from);
    const to = c.to ? await at(...c.to) : { x: from.x + c.dx, y: from.y };
    await h("clear");
    await drag(from, to, { shift: c.shift });
    c.expect(await events());
  }
});

test("wheel zooms around the pointer down to the least span and out to the whole range; double click resets", async () => {
  await chart({ zoomable: true, wheelZoom: true }, [flat("0", 20)], [0, 100]);
  const p = await at(25, 20);
  await page.mouse.move(p.x, p.y);
  await h("clear");
  await page.mouse.wheel(0, -100);
  await h("painted");
  let [[name, d]] = await events();
  assert.equal(name, "onZoom");
  const span = 100 * Math.exp(-0.2);
  assert.ok(Math.abs(d[1] - d[0] - span) < 1e-6, `span ${d[1] - d[0]}`);
  assert.ok(Math.abs(d[0] + 0.25 * span - 25) < 0.2, "the time under the pointer stays put");
  for (let i = 0; i < 40; i++) await page.mouse.wheel(0, -500);
  await h("painted");
  d = (await events()).at(-1)[1];
  assert.ok(Math.abs(d[1] - d[0] - 1) < 1e-9, "no narrower than the least span");
  for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 1000);
  await h("painted");
  assert.deepEqual((await events()).at(-1), ["onZoom", [0, 100]]);

  await page.evaluate(() => window.harness.chart().setYDomain([10, 40], { lo: true, hi: false }));
  await h("clear");
  await page.mouse.dblclick(p.x, p.y);
  await h("painted");
  assert.deepEqual(
    (await events()).filter((e) => e[0] === "onZoom"),
    [["onZoom", null]],
  );
  const s = await h("state");
  assert.deepEqual(s.ySetting, { d: null, pins: { lo: false, hi: false } });
  assert.equal(s.domain, null);
});

test("tooltip: labels show literally; with 30 traces the 8 closest rows, then the count of the rest", async () => {
  await chart(
    { hoverAll: true },
    [flat("0", 20, { label: '<img src=x onerror="window.pwned=1">&amp; "q"' }), flat("1", 30)],
    [0, 100],
  );
  let p = await at(50, 20);
  await page.mouse.move(p.x, p.y);
  await h("painted");
  const tip = await page.$eval(".chart-tip", (n) => ({
    text: n.innerText,
    imgs: n.querySelectorAll("img").length,
    hidden: n.hidden,
  }));
  assert.equal(tip.hidden, false);
  assert.equal(tip.imgs, 0);
  assert.match(tip.text, /^50\.0 s/);
  assert.ok(tip.text.includes('<img src=x onerror="window.pwned=1">&amp; "q"'), tip.text);
  assert.equal(await page.evaluate(() => window.pwned), undefined);

  const many = Array.from({ length: 30 }, (_, i) => flat(String(i), 20 + i * 0.1));
  await chart({ hoverAll: true }, many, [0, 100]);
  p = await at(50, 21.0);
  await page.mouse.move(p.x, p.y);
  await h("painted");
  const rows = await page.$$eval(".chart-tip .row", (ns) => ns.map((n) => n.innerText.replace(/\s+/g, " ").trim()));
  assert.equal(rows.length, 9);
  assert.equal(rows[0], "Ch 10 21.00", "the closest first");
  assert.equal(rows.at(-1), "+22 more");
  assert.equal((await h("state")).nearestKey, "10");

  // Far from every trace there is no tooltip.
  const far = await at(50, 24);
  await page.mouse.move(far.x, far.y - 60);
  await h("painted");
  assert.equal((await h("state")).tipHidden, true);
  await page.mouse.move(0, 0);
});

test("markers: a channel marker is dragged within its trace and held; a short press moves nothing", async () => {
  const a = { ...flat("0", 20, { to: 50 }), color: "#d02020" };
  await chart({ zoomable: true }, [a], [0, 100]);
  await h("setMarkers", [
    { id: 5, t: 20, text: "heater on", key: "0", color: "#d02020" },
    { id: 6, t: 70, text: "door opened" },
  ]);
  const dot = await at(20, 20);
  await h("clear");
  await drag(dot, { x: dot.x + 2, y: dot.y });
  assert.deepEqual(await events(), [], "under 3 px a marker does not move");
  await drag(dot, await at(90, 20), { steps: 10 });
  assert.deepEqual(await events(), [["onMarkerMove", 5, 50]], "clamped to the channel's last sample");
  // The list that still carries the old time does not snap the marker back while it is held.
  await h("setMarkers", [
    { id: 5, t: 20, text: "heater on", key: "0", color: "#d02020" },
    { id: 6, t: 70, text: "door opened" },
  ]);
  assert.equal((await h("state")).markers.find((m) => m.id === 5).t, 50);
  await h("setMarkers", [
    { id: 5, t: 50, text: "heater on", key: "0", color: "#d02020" },
    { id: 6, t: 70, text: "door opened" },
  ]);
  await h("setMarkers", [
    { id: 5, t: 20, text: "heater on", key: "0", color: "#d02020" },
    { id: 6, t: 70, text: "door opened" },
  ]);
  assert.equal((await h("state")).markers.find((m) => m.id === 5).t, 20, "the hold ends once the engine agreed");

  // A global marker is grabbed anywhere along its line and moves by the time dragged.
  const line = await at(70, 20);
  await h("clear");
  await drag({ x: line.x, y: line.y + 60 }, { x: (await at(80, 20)).x, y: line.y + 60 });
  const [[name, id, t]] = await events();
  assert.deepEqual([name, id], ["onMarkerMove", 6]);
  assert.ok(Math.abs(t - 80) < 0.3, `moved to ${t}`);
});

test("markers: double click edits in place, Enter commits, Escape cancels; crowded labels are dropped", async () => {
  await chart({ zoomable: true }, [flat("0", 20)], [0, 100]);
  await h("setMarkers", [{ id: 5, t: 30, text: "first note", key: "0", color: "#d02020" }]);
  const { labels } = await h("state");
  const l = labels[0].label;
  const box = await page.$eval("canvas", (c) => c.getBoundingClientRect().toJSON());
  const onLabel = { x: box.left + l.left + 10, y: box.top + l.top + 8 };
  await h("clear");
  await page.mouse.dblclick(onLabel.x, onLabel.y);
  await page.waitForSelector("input.marker-edit");
  assert.equal(await page.$eval("input.marker-edit", (n) => n.getAttribute("aria-label")), "Annotation text");
  await page.keyboard.type("renamed");
  await page.keyboard.press("Enter");
  assert.equal(await page.$("input.marker-edit"), null);
  assert.deepEqual(await events(), [["onMarkerEdit", 5, "renamed"]]);
  await page.mouse.dblclick(onLabel.x, onLabel.y);
  await page.waitForSelector("input.marker-edit");
  await page.keyboard.type("thrown away");
  await page.keyboard.press("Escape");
  assert.deepEqual(await events(), [["onMarkerEdit", 5, "renamed"]], "Escape sends nothing");

  // Seven long labels at the right edge: six rows, and the seventh gets no room.
  const rows = Math.max(1, Math.floor(((400 - 12 - 36) * 0.4) / 22));
  const crowd = Array.from({ length: rows + 1 }, (_, i) => ({
    id: 10 + i,
    t: 99,
    text: `a rather long annotation ${i}`,
  }));
  await h("setMarkers", crowd);
  const placed = (await h("state")).labels;
  assert.equal(placed.filter((p) => p.label).length, rows);
  assert.equal(placed.at(-1).label, null);
  assert.ok(placed.every((p) => !p.label || p.label.width <= 180));
  // A marker without a usable time is left out, the others still drawn.
  await h("setMarkers", [
    { id: 1, t: null, text: "no time" },
    { id: 2, t: 50, text: "fine" },
  ]);
  assert.deepEqual(
    (await h("state")).labels.map((p) => p.id),
    [2],
  );
});

test("the review cursor is dragged to a time and its click never reaches the owner", async () => {
  await chart({ zoomable: true, cursor: 30 }, [flat("0", 20)], [0, 100]);
  await page.evaluate(() => {
    window.hostClicks = 0;
    document.getElementById("host").addEventListener("click", () => window.hostClicks++);
  });
  const c = await at(30);
  await h("clear");
  await drag(c, await at(60), { steps: 8 });
  const moves = (await events()).filter((e) => e[0] === "onCursor");
  assert.ok(moves.length > 0);
  assert.ok(Math.abs(moves.at(-1)[1] - 60) < 0.3, JSON.stringify(moves.at(-1)));
  assert.equal(
    (await events()).some((e) => e[0] === "onZoom"),
    false,
    "no zoom drag began",
  );
  assert.equal(await page.evaluate(() => window.hostClicks), 0);
  // Past the end it stops at the full range.
  await h("set", { cursor: 60 });
  await drag(await at(60), { x: (await at(100)).x + 40, y: c.y });
  assert.equal((await events()).at(-1)[1], 100);
});

test("traces: gaps stay empty, a lone point draws nothing, a trace of gaps leaves the range at [0, 1]", async () => {
  const y = [];
  const x = [];
  for (let t = 0; t <= 100; t++) {
    x.push(t);
    y.push(t >= 40 && t <= 60 && t !== 50 ? null : 25);
  }
  await chart({}, [{ x, y, key: "0", color: "#ff0000", width: 3 }], [0, 100]);
  const red = async (t) => {
    const p = await at(t, 25);
    const [r, g, b] = await h("pixel", p.x, p.y);
    return r > 200 && g < 80 && b < 80;
  };
  assert.equal(await red(20.5), true, "the line is drawn");
  assert.equal(await red(45.5), false, "nothing across the gap");
  assert.equal(await red(50), false, "a lone finite point between gaps draws nothing");
  assert.equal(await red(80.5), true, "the line starts again after the gap");
  assert.deepEqual((await h("state")).yFit, [23.75, 26.25]);

  await chart({}, [{ x: [0, 1, 2], y: [null, null, null], key: "0", color: "#ff0000" }], [0, 2]);
  assert.deepEqual((await h("state")).yFit, [0, 1]);
  // No range given: the series' own times; an empty chart keeps [0, 1].
  await chart({}, [], undefined);
  assert.deepEqual((await h("state")).full, [0, 1]);
  await h("setSeries", [flat("0", 20, { from: 5, to: 40 })]);
  assert.deepEqual((await h("state")).full, [5, 40]);
});

test("changed traces are stroked onto the chart at once; frames of the pointer alone copy them, stroked once", async () => {
  const red = (value) => ({ ...flat("0", value, { color: "#ff0000" }), width: 3 });
  await chart({ hoverAll: true }, [red(24)], [0, 100]);
  await page.evaluate(() => {
    const chart = window.harness.chart();
    const stroke = chart.layer.strokeTraces.bind(chart.layer);
    window.strokes = [];
    chart.layer.strokeTraces = (ctx, ...rest) => {
      window.strokes.push(ctx === chart.ctx ? "chart" : ctx === chart.layer.ctx ? "layer" : "other");
      return stroke(ctx, ...rest);
    };
  });
  const strokes = () => page.evaluate(() => window.strokes.splice(0));
  const redAt = async (t, v) => {
    const p = await at(t, v);
    const [r, g, b] = await h("pixel", p.x, p.y);
    return r > 200 && g < 80 && b < 80;
  };
  const shows = async (v) => [await redAt(20.5, v), await redAt(80.5, v)];

  await h("setSeries", [red(25)], [0, 100]);
  assert.deepEqual(await strokes(), ["chart"]);
  assert.deepEqual(await shows(25), [true, true]);
  for (const t of [30, 40, 50]) {
    const p = await at(t, 25.1);
    await page.mouse.move(p.x, p.y);
    await h("painted");
  }
  assert.deepEqual(await strokes(), ["layer"], "the first frame of the pointer draws the layer, the others copy it");
  assert.deepEqual(await shows(25), [true, true], "the copied traces stand where they were");
  assert.equal((await h("state")).tipHidden, false);

  await h("setSeries", [red(26)], [0, 100]);
  assert.deepEqual(await strokes(), ["chart"], "new traces under the pointer are stroked onto the chart");
  await page.mouse.move(0, 0);
  await h("painted");
  assert.deepEqual(await strokes(), ["layer"]);
  assert.deepEqual(await shows(26), [true, true]);
});

test("fast mode: two late full draws switch thin traces to the cheap path; shrinking data ends it", async () => {
  const many = Array.from({ length: 20 }, (_, i) => ({ ...flat(String(i), 20 + i * 0.1), width: 1 }));
  await chart({}, many, [0, 100]);
  // Every full-resolution trace draw is made to take 90 ms, as on a slow machine.
  await page.evaluate(() => {
    const layer = window.harness.chart().layer;
    const stroke = layer.strokeTraces.bind(layer);
    layer.strokeTraces = (...args) => {
      const [ctx, , , fixed] = args;
      if (fixed === null && ctx === window.harness.chart().ctx) {
        const end = performance.now() + 90;
        while (performance.now() < end);
      }
      return stroke(...args);
    };
  });
  const rebuild = async (d) => {
    await h("setDomain", d);
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))),
    );
  };
  // A draw is timed every two seconds, and the one after a late one.
  const until = Date.now() + 10000;
  for (let i = 0; Date.now() < until && !(await page.evaluate(() => window.harness.chart().layer.fast)); i++)
    await rebuild([i / 10, 100 - i / 10]);
  const fast = await page.evaluate(() => {
    const layer = window.harness.chart().layer;
    return { fast: layer.fast, count: layer.fastCount };
  });
  assert.deepEqual(fast, { fast: true, count: 20 * 101 });
  // Half the points: under 60 % of what was slow, so the next rebuild draws sharp again.
  await h("setSeries", many.slice(0, 10), [0, 100]);
  assert.equal(await page.evaluate(() => window.harness.chart().layer.fast), false);
});

test("a chart drawn with every reading times one full draw in two seconds, and the one after a late one", async () => {
  const live = (to) => [
    { ...flat("0", 20, { to }), width: 1 },
    { ...flat("1", 30, { to }), width: 1 },
  ];
  await chart({}, live(100), [0, 100]);
  const drawn = (to) =>
    page.evaluate(
      async ([series, range]) => {
        window.harness.chart().setSeries(series, range);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r))));
        return window.harness.chart().layer.fullDraws;
      },
      [live(to), [0, to]],
    );
  const began = await page.evaluate(() => performance.now());
  const first = await drawn(101);
  let last = first;
  for (let to = 102; to <= 140; to++) last = await drawn(to);
  const elapsed = (await page.evaluate(() => performance.now())) - began;
  assert.ok(last - first <= Math.ceil(elapsed / 2000), `${last - first} of 40 draws timed in ${elapsed} ms`);
});

test("right click tells the owner the time, the nearest trace within 8 px and the marker under the pointer", async () => {
  await chart({ hoverAll: true }, [flat("0", 20), flat("1", 30)], [0, 100]);
  await h("setMarkers", [{ id: 9, t: 70, text: "door" }]);
  for (const [t, v, key, marker] of [
    [25, 30, "1", null],
    [25, 25, null, null],
    [70, 25, null, 9],
  ]) {
    const p = await at(t, v);
    await page.mouse.move(p.x, p.y);
    await h("painted");
    await h("clear");
    await page.mouse.click(p.x, p.y, { button: "right" });
    const [[name, info]] = await events();
    assert.equal(name, "onContext");
    assert.ok(Math.abs(info.t - t) < 0.2, `t ${info.t}`);
    assert.equal(info.key, key, `key at ${t}, ${v}`);
    assert.equal(info.marker?.id ?? null, marker);
    assert.ok(Math.abs(info.x - p.x) <= 1 && Math.abs(info.y - p.y) <= 1, "client coordinates");
  }
});

test("a trace of many more points than pixel columns shows each column's extremes and nothing beyond", async () => {
  await h("make", { options: {} });
  const result = await page.evaluate(async () => {
    const n = 60000;
    const x = new Float64Array(n);
    const y = new Float64Array(n);
    let seed = 11;
    for (let i = 0; i < n; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      x[i] = (i * 100) / n;
      y[i] = i > 30000 && i < 31000 ? NaN : 25 + Math.sin(i / 3000) * 3 + (seed / 2147483648) * 2;
    }
    const chart = window.harness.chart();
    chart.setSeries([{ x, y, key: "0", color: "#ff0000", width: 1 }], [0, 100]);
    await window.harness.painted();
    const g = chart.lastGeometry;
    const w = chart.canvas.width;
    const hgt = chart.canvas.height;
    const ratio = w / g.W;
    // The rows each device pixel column's points reach.
    const rows = new Map();
    for (let i = 0; i < n; i++) {
      if (!Number.isFinite(y[i])) continue;
      const c = Math.floor(g.toX(x[i]) * ratio);
      const r = g.toY(y[i]) * ratio;
      const [lo, hi] = rows.get(c) ?? [Infinity, -Infinity];
      rows.set(c, [Math.min(lo, r), Math.max(hi, r)]);
    }
    const data = chart.ctx.getImageData(0, 0, w, hgt).data;
    const drawn = (c) => {
      let top = -1;
      let bottom = -1;
      for (let r = 0; r < hgt; r++) {
        const k = (r * w + c) * 4;
        if (data[k + 3] > 24 && data[k] > 2 * data[k + 1]) {
          if (top < 0) top = r;
          bottom = r;
        }
      }
      return [top, bottom];
    };
    const missed = [];
    const beyond = [];
    let columns = 0;
    for (let c = Math.ceil(g.left * ratio) + 1; c < Math.floor(g.right * ratio) - 1; c++) {
      const own = rows.get(c);
      const [top, bottom] = drawn(c);
      const near = [rows.get(c - 1), own, rows.get(c + 1)].filter(Boolean);
      if (!own) {
        if (top >= 0 && near.length === 0) beyond.push([c, top, bottom]);
        continue;
      }
      columns++;
      if (top < 0 || top > own[0] + 2 || bottom < own[1] - 2) missed.push([c, [top, bottom], own]);
      const lo = Math.min(...near.map((e) => e[0]));
      const hi = Math.max(...near.map((e) => e[1]));
      if (top < lo - 2 || bottom > hi + 2) beyond.push([c, [top, bottom], [lo, hi]]);
    }
    return { columns, missed: missed.slice(0, 5), beyond: beyond.slice(0, 5) };
  });
  assert.ok(result.columns > 600, `${result.columns} columns hold points`);
  assert.deepEqual(result.missed, [], "each column shows its least and greatest value");
  assert.deepEqual(result.beyond, [], "and reaches no further than its own and its neighbours' points");
});

test("frames: only a change of data, markers, ranges, options or size paints, once a frame; a hidden chart none", async () => {
  await h("make", { options: { cursor: 20 }, callbacks: ["onPaint"] });
  const series = [flat("0", 20), flat("1", 30)];
  await h("setSeries", series, [0, 100]);
  await h("setMarkers", [{ id: 1, t: 40, text: "lid" }]);
  const paints = async (step) => {
    await h("clear");
    await page.evaluate(step);
    await h("painted");
    return (await events()).filter((e) => e[0] === "onPaint").length;
  };
  const cases = [
    ["the same series again", () => window.harness.setSeries(window.series, [0, 100]), 0],
    ["the same markers again", () => window.harness.chart().setMarkers([{ id: 1, t: 40, text: "lid" }]), 0],
    [
      "the same cursor, window and range",
      () => {
        const c = window.harness.chart();
        c.set({ cursor: 20 });
        c.setDomain(null);
        c.setYDomain(null);
      },
      0,
    ],
    [
      "a new value",
      () => {
        const s = structuredClone(window.series);
        s[1].y[50] = 31;
        window.harness.setSeries(s, [0, 100]);
      },
      1,
    ],
    [
      "a moved marker, a cursor and a window within one frame",
      () => {
        const c = window.harness.chart();
        c.setMarkers([{ id: 1, t: 45, text: "lid" }]);
        c.set({ cursor: 25 });
        c.setDomain([10, 90]);
      },
      1,
    ],
    [
      "a new size",
      () => {
        document.getElementById("host").style.width = "700px";
      },
      1,
    ],
  ];
  await page.evaluate((s) => {
    window.series = s;
  }, series);
  for (const [what, step, expected] of cases) {
    assert.equal(await paints(step), expected, what);
  }
  // Hidden, it paints nothing whatever it is given; shown again, it paints what it holds.
  assert.equal(
    await paints(() => {
      document.getElementById("host").hidden = true;
    }),
    0,
  );
  assert.equal(
    await paints(() => {
      const c = window.harness.chart();
      const ask = window.requestAnimationFrame;
      window.asked = 0;
      window.requestAnimationFrame = (f) => {
        window.asked++;
        return ask(f);
      };
      c.setSeries([{ ...window.series[0], color: "#ff0000", width: 3 }], [0, 100]);
      c.set({ cursor: 60 });
      window.requestAnimationFrame = ask;
    }),
    0,
    "hidden",
  );
  assert.equal(await page.evaluate(() => window.asked), 0, "a hidden chart asks for no frame");
  assert.equal(
    await paints(() => {
      document.getElementById("host").hidden = false;
    }),
    1,
    "shown again",
  );
  const red = await page.evaluate(() => {
    const [r, g, b] = window.harness.pixel(...Object.values(window.harness.at(80, 20)));
    return r > 200 && g < 80 && b < 80;
  });
  assert.equal(red, true, "what it was given while hidden");
  await page.evaluate(() => {
    document.getElementById("host").style.width = "";
  });
});

test("a list of markers arriving during a drag leaves the dragged marker under the pointer", async () => {
  await chart({ zoomable: true }, [flat("0", 20)], [0, 100]);
  const list = [{ id: 5, t: 20, text: "heater on", key: "0", color: "#d02020" }];
  await h("setMarkers", list);
  const dot = await at(20, 20);
  await page.mouse.move(dot.x, dot.y);
  await page.mouse.down();
  await page.mouse.move((await at(40, 20)).x, dot.y, { steps: 4 });
  // The same list again, then one with a new text: either way the marker follows the pointer.
  for (const [markers, to] of [
    [list, 60],
    [[{ ...list[0], text: "heater off" }], 80],
  ]) {
    await h("setMarkers", markers);
    await page.mouse.move((await at(to, 20)).x, dot.y, { steps: 4 });
    await h("painted");
    const m = (await h("state")).markers.find((x) => x.id === 5);
    assert.ok(Math.abs(m.t - to) < 0.5, `at ${m.t}, the pointer at ${to}`);
  }
  await h("clear");
  await page.mouse.up();
  const [[name, id, time]] = await events();
  assert.deepEqual([name, id], ["onMarkerMove", 5]);
  assert.ok(Math.abs(time - 80) < 0.5);
});

test("the time axis title stands clear of the tick labels; a label that would crowd it is left out", async () => {
  for (const full of [
    [0, 100],
    [0, 97],
    [0, 3600],
    [12.5, 13.1],
  ]) {
    await chart(
      { title: "All Channels", yLabel: "Temperature (°C)" },
      [flat("0", 20, { from: full[0], to: full[1] })],
      full,
    );
    const ink = await page.evaluate(timeAxisInk, await page.$("canvas"));
    const clear = titleClearance(ink);
    assert.ok(clear && clear.right > ink.width - 8, `the title at the bottom right (${JSON.stringify(clear)})`);
    assert.deepEqual(clear.over, [], `no tick label over the title for ${full}`);
    assert.ok(clear.gap >= 6, `${clear.gap} px between the last tick label and the title for ${full}`);
    assert.ok(
      ink.ticks.some((x) => x < ink.width / 2),
      "the other tick labels are drawn",
    );
  }
});
