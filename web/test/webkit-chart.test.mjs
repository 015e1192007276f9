// The live plot of the real program in WebKitGTK, as a person sees it: at rest (no new
// readings, no pointer over it) it paints nothing, the traces break across a pause and look the
// same copied from the chart's layer as stroked, and the time axis title stands clear of the
// tick labels at any zoom. The chart's frames are counted
// as clears of its canvases, which every paint begins with; its pixels are read back from the
// canvas.
import { test } from "node:test";
import assert from "node:assert/strict";
import { timeAxisInk, titleClearance } from "./chart-pixels.mjs";

// The WebDriver harness comes with the program's test switch; a tree without them skips.
const harness = await import("./webkit-harness.mjs").catch(() => null);
const support = harness ? await import("./webkit-support.mjs") : null;
const skip = harness ? harness.skipWithoutProgram : "this tree has no WebDriver harness (webkit-harness.mjs)";
const minute = 60_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Counts the plot's paints, the Views that brought new readings and the page's series calls,
// from now on.
function countFrames() {
  const send = window.fetch;
  window.seriesCalls = 0;
  window.fetch = (url, ...rest) => {
    if (String(url).endsWith("/ipc/series")) window.seriesCalls++;
    return send(url, ...rest);
  };
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  window.plotPaints = 0;
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    if (this.canvas.isConnected && this.canvas.closest(".plot")) window.plotPaints++;
    return clear.apply(this, args);
  };
  const hand = window.__korviEvent;
  window.newReadings = 0;
  let rev = null;
  window.__korviEvent = (name, payload) => {
    if (name === "state" && payload?.recording && payload.recording.data_rev !== rev) {
      rev = payload.recording.data_rev;
      window.newReadings++;
    }
    return hand(name, payload);
  };
}

function resetFrames() {
  window.plotPaints = 0;
  window.newReadings = 0;
  window.seriesCalls = 0;
}

const frames = (p) =>
  p.run(() => ({ paints: window.plotPaints, readings: window.newReadings, calls: window.seriesCalls }));

// The toolbar's button with this label.
const toolbarButton = (p, label) =>
  p.run(
    (l) => [...document.querySelectorAll(".toolbar button")].find((b) => b.textContent.trim() === l) ?? null,
    label,
  );

// The unified plot's full time range, as its time slider reports it.
const timeRange = (p) =>
  p.run(() => {
    const end = document.querySelector(".viewport.x .vp-end");
    return [Number(end.getAttribute("aria-valuemin")), Number(end.getAttribute("aria-valuemax"))];
  });

// How many strongly coloured (trace) pixels the plot's column at time t holds, over the plot's
// height; the plot has the default insets and shows `range`.
function traceInk(t, range) {
  const canvas = document.querySelector(".unified-chart canvas");
  const rect = canvas.getBoundingClientRect();
  const ratio = canvas.width / rect.width;
  const x = Math.round((70 + ((t - range[0]) / (range[1] - range[0])) * (rect.width - 84)) * ratio);
  const top = Math.round(30 * ratio);
  const bottom = Math.round((rect.height - 36) * ratio);
  const data = canvas.getContext("2d").getImageData(x - 1, top, 3, bottom - top).data;
  let n = 0;
  for (let k = 0; k < data.length; k += 4) {
    const [r, g, b, a] = [data[k], data[k + 1], data[k + 2], data[k + 3]];
    if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 90) n++;
  }
  return n;
}

// The plot's frame as it stands against the frame that follows when the pointer leaves it,
// which changes nothing but copies the traces from the chart's layer instead of stroking them:
// the frames painted, how many pixels differ, and by how many levels of a channel at most.
async function layerCopyDiffers() {
  const canvas = document.querySelector(".unified-chart canvas");
  const pixels = () => canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  const before = pixels();
  const painted = window.plotPaints;
  canvas.dispatchEvent(new PointerEvent("pointerleave"));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const after = pixels();
  let differ = 0;
  let most = 0;
  for (let k = 0; k < before.length; k += 4) {
    let d = 0;
    for (let c = 0; c < 4; c++) d = Math.max(d, Math.abs(before[k + c] - after[k + c]));
    if (d > 0) differ++;
    most = Math.max(most, d);
  }
  return { frames: window.plotPaints - painted, differ, most };
}

test("the live plot at rest paints nothing, breaks its traces across a pause and keeps its axis title clear", {
  skip,
  timeout: 4 * minute,
}, async () => {
  const { Key, startProgram } = harness;
  const p = await startProgram({ name: "chart-4", sim: 4 });
  try {
    await support.waitForStartPage(p);
    await p.click(".home .welcome .btn-accent");
    await p.waitFor(() => /Recording/.test(document.querySelector("#status")?.textContent ?? ""), "the recording");
    await p.run(countFrames);
    await sleep(8000);

    // Recording: at most one frame for each View that brought new readings.
    await p.run(resetFrames);
    await sleep(4000);
    const live = await frames(p);
    assert.ok(live.readings >= 2, `new readings arrived (${live.readings})`);
    assert.ok(live.paints >= 1 && live.paints <= live.readings, `${live.paints} frames for ${live.readings} readings`);
    // Each View says what a series call would bring: the page draws it without one.
    assert.ok(live.calls <= 1, `${live.calls} series calls for ${live.readings} readings`);

    // Paused, with the pointer away from the plot: nothing to paint.
    await p.click(await toolbarButton(p, "Pause"));
    await p.waitFor(() => document.querySelector("#status")?.textContent === "Data collection paused", "the pause");
    const pausedAt = Date.now();
    const [, stopped] = await timeRange(p);
    await sleep(1000);
    await p.run(resetFrames);
    await sleep(4000);
    assert.deepEqual(await frames(p), { paints: 0, readings: 0, calls: 0 }, "no frame at rest");

    await sleep(10000);
    await p.click(await toolbarButton(p, "Resume"));
    const resumed = stopped + (Date.now() - pausedAt) / 1000;
    await p.waitFor(() => document.querySelector("#status")?.textContent === "Data collection resumed", "resuming");
    await sleep(8000);
    // Held still for the reading of its pixels.
    await p.click(await toolbarButton(p, "Pause"));
    await sleep(1500);
    const range = await timeRange(p);
    const ink = async (t) => p.run(traceInk, t, range);
    const copied = await p.run(layerCopyDiffers);
    assert.ok(
      copied.frames >= 1 && copied.most <= 4,
      `the traces copied from the layer look as they did stroked (${JSON.stringify(copied)})`,
    );
    assert.ok((await ink(stopped - 3)) > 0, "the traces before the pause");
    assert.ok((await ink(resumed + 3)) > 0, "the traces after it");
    const gap = resumed - stopped;
    for (const f of [0.3, 0.5, 0.7]) {
      assert.equal(await ink(stopped + gap * f), 0, `no line across the pause, ${Math.round(gap * f)} s in`);
    }
    await p.screenshot("chart-pause");

    // The axis title at the bottom right, clear of every tick label, however the time axis
    // is zoomed (the end handle of the time slider steps the window in by 5 % at a time).
    const canvas = await p.run(() => document.querySelector(".unified-chart canvas"));
    const check = async (what) => {
      const axis = titleClearance(await p.run(timeAxisInk, canvas));
      assert.ok(axis, `${what}: the title is drawn`);
      assert.deepEqual(axis.over, [], `${what}: no tick label over the title`);
      assert.ok(axis.gap >= 6, `${what}: ${axis.gap} px between the last tick label and the title`);
    };
    await check("the whole recording");
    await p.click(".viewport.x .vp-end");
    for (let step = 1; step <= 12; step++) {
      await p.keys(Key.ARROW_LEFT);
      await sleep(400);
      await p.frames();
      await check(`zoomed in ${step} steps`);
    }
    await p.screenshot("chart-axis");
  } finally {
    await p.close();
  }
});

// Three series calls in a row from the page, as the page makes them: the whole answer, the
// answer to a page holding all but the last two samples, and to one whose last held time is
// not the channel's.
async function heldCalls() {
  const call = async (query) => {
    const reply = await fetch("/ipc/series", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ query }),
    });
    if (!reply.ok) throw new Error(await reply.text());
    return [...new Float64Array(await reply.arrayBuffer())];
  };
  const view = await (await fetch("/ipc/snapshot", { method: "POST", body: "{}" })).json();
  const id = view.channels.find((c) => c.kind === "physical" && c.points >= 4).id;
  const query = { channels: [id], range: null, points: 4096, average_seconds: 0, review: false };
  const whole = await call(query);
  const held = whole[1] - 2;
  const last = whole[2 + held - 1];
  const following = await call({ ...query, held: [[held, last]] });
  const again = await call(query);
  const elsewhere = await call({ ...query, held: [[held, last + 0.5]] });
  return { held, whole, following, again, elsewhere };
}

test("the program sends a page only the samples after those it holds, and they make up the whole series", {
  skip,
  timeout: 3 * minute,
}, async () => {
  const { startProgram } = harness;
  const p = await startProgram({ name: "chart-held", sim: 4 });
  try {
    await support.waitForStartPage(p);
    await p.click(".home .welcome .btn-accent");
    await p.waitFor(
      () => (document.querySelector(".side .ch")?.textContent ?? "").includes("°C"),
      "the first readings",
      30000,
    );
    await sleep(5000);
    const { held, whole, following, again, elsewhere } = await p.run(heldCalls);
    const points = (reply, count) => ({ t: reply.slice(2, 2 + count), v: reply.slice(2 + count, 2 + 2 * count) });
    const n = -following[1] - 1;
    assert.ok(following[1] < 0 && n >= 2, `the samples after those held, marked (count ${following[1]})`);
    const all = points(again, again[1]);
    const after = points(following, n);
    assert.deepEqual(after.t, all.t.slice(held, held + n), "their times follow those held");
    assert.deepEqual(after.v, all.v.slice(held, held + n), "and their values");
    assert.deepEqual(points(whole, whole[1]).t, all.t.slice(0, whole[1]), "what was held is the series' start");
    assert.ok(
      elsewhere[1] >= again[1],
      `held samples that are not the series' own get the whole answer (${elsewhere[1]})`,
    );
  } finally {
    await p.close();
  }
});
