// The chart's and the plot panel's arithmetic, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  clampWindow,
  distanceToTrace,
  fitText,
  formatClock,
  formatSeconds,
  interpolate,
  lastAtOrBefore,
  leastSpan,
  niceTicks,
  padRange,
  seriesExtent,
  tickLabel,
  tickStep,
  wheelWindow,
} from "../src/chart/math.js";
import { arrayPlacement, compactCells, followWindow, moveView, rowLetter, wallClock, zoomState } from "../src/plot/layout.js";

const f64 = (a) => Float64Array.from(a);
const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

test("value range: finite values within the time range, padded; none without a finite value", () => {
  const s = [
    { x: f64([0, 1, 2, 3]), y: f64([5, NaN, 9, Infinity]) },
    { x: f64([0, 1]), y: f64([NaN, NaN]) },
  ];
  assert.deepEqual(seriesExtent(s), [5, 9]);
  assert.deepEqual(seriesExtent(s, 1, 3), [9, 9]);
  assert.deepEqual(seriesExtent(s, 2.5, 10), null);
  assert.equal(seriesExtent([{ x: f64([0, 1]), y: f64([NaN, -Infinity]) }]), null);
  assert.equal(seriesExtent([]), null);
  for (const [range, expected] of [
    [[25, 25], [23.75, 26.25]],
    [[0, 0], [-0.5, 0.5]],
    [[2, 2], [1.5, 2.5]],
    [[10, 20], [9.4, 20.6]],
  ]) {
    const got = padRange(range);
    close(got[0], expected[0]);
    close(got[1], expected[1]);
  }
});

test("ticks: nice steps, exact zero, one tick for an empty range; labels pick their decimals", () => {
  assert.deepEqual(niceTicks(0, 10, 5), [0, 2, 4, 6, 8, 10]);
  assert.deepEqual(niceTicks(5, 5, 5), [5]);
  assert.deepEqual(niceTicks(7, 3, 5), [7]);
  const fine = niceTicks(20.3, 20.4, 5);
  close(tickStep(fine), 0.02);
  assert.deepEqual(fine.map((t) => tickLabel(t, 0.1, tickStep(fine))), ["20.30", "20.32", "20.34", "20.36", "20.38", "20.40"]);
  const around = niceTicks(-0.3, 0.3, 3);
  assert.ok(around.includes(0) && !around.some((t) => t !== 0 && Math.abs(t) < 1e-12), "zero is exactly 0");
  assert.ok(Object.is(around[around.indexOf(0)], 0));
  for (const [value, span, step, label] of [
    [120, 400, 100, "120"],
    [12.5, 20, 5, "12.5"],
    [1.25, 2, 0.5, "1.25"],
    [0.001, 0.004, 0.001, "0.001"],
    [3, 5, 0, "3.0"],
    [1e-10, 1e-9, 1e-10, "0.00000000"],
  ]) {
    assert.equal(tickLabel(value, span, step), label, `${value} over ${span} step ${step}`);
  }
});

test("time texts: seconds below and above 100, the clock with hundredths and a minus sign", () => {
  assert.equal(formatSeconds(12.34), "12.3 s");
  assert.equal(formatSeconds(99.94), "99.9 s");
  assert.equal(formatSeconds(100.4), "100 s");
  assert.equal(formatClock(75.5), "1:15:50");
  assert.equal(formatClock(0), "0:00:00");
  assert.equal(formatClock(-2.25), "−0:02:25");
  assert.equal(formatClock(3599.999), "60:00:00");
  assert.equal(wallClock("2026-12-30T10:00:00", 75.5), "10:01:15");
  assert.equal(wallClock("2026-12-30T23:59:59.500", 1), "00:00:00");
  assert.equal(wallClock("30.12.2026 10:00", 1), "");
  assert.equal(wallClock(null, 1), "");
});

test("least span and the wheel: zoom around the pointer, never past the full range or below the least span", () => {
  assert.equal(leastSpan([0, 50]), 1);
  assert.equal(leastSpan([0, 0.5]), 0.5);
  assert.equal(leastSpan([0, 1e6]), 10);
  const full = [0, 1000];
  // Zooming in by a wheel notch keeps the time under the pointer where it was.
  const zin = wheelWindow([0, 1000], full, { deltaX: 0, deltaY: -100, lineMode: false, frac: 0.25, plotWidth: 800 });
  close(zin[0] + 0.25 * (zin[1] - zin[0]), 250);
  close(zin[1] - zin[0], 1000 * Math.exp(-0.2));
  // Line deltas count 16 times; far out is the whole range, far in is the least span.
  const out = wheelWindow([400, 500], full, { deltaX: 0, deltaY: 100, lineMode: true, frac: 0.5, plotWidth: 800 });
  assert.deepEqual(out, [0, 1000]);
  const deep = wheelWindow([400, 500], full, { deltaX: 0, deltaY: -5000, lineMode: false, frac: 0.5, plotWidth: 800 });
  close(deep[1] - deep[0], 1);
  // A horizontal delta pans by its share of the plot width, clamped at the end.
  const pan = wheelWindow([400, 500], full, { deltaX: 80, deltaY: 0, lineMode: false, frac: 0.5, plotWidth: 800 });
  close(pan[0], 410);
  const end = wheelWindow([900, 1000], full, { deltaX: 800, deltaY: 0, lineMode: false, frac: 0.5, plotWidth: 800 });
  assert.deepEqual(end, [900, 1000]);
  assert.deepEqual(clampWindow([-50, 50], full), [0, 100]);
});

test("searches, interpolation and the distance to a trace with gaps", () => {
  const x = f64([0, 1, 2, 3, 4]);
  const y = f64([0, 10, NaN, 30, 40]);
  assert.equal(lastAtOrBefore(x, -1), -1);
  assert.equal(lastAtOrBefore(x, 2.5), 2);
  assert.equal(interpolate(x, y, 0.5), 5);
  assert.equal(interpolate(x, y, 1.5), null, "no value across a gap");
  assert.equal(interpolate(x, y, 3.5), 35);
  assert.equal(interpolate(x, y, 4), 40);
  assert.equal(interpolate(x, y, 5), null);
  // One pixel per unit in time and value, y pointing up like data.
  const g = { toX: (t) => t * 100, toY: (v) => -v, toT: (px) => px / 100 };
  close(distanceToTrace({ x, y }, 50, -5 - 3, g), 3 / Math.hypot(1, 0.1) * 1, 0.05);
  // Across the gap there is no segment: the nearest thing is the point after it.
  const d = distanceToTrace({ x, y }, 250, -20, g);
  assert.ok(d > 40, `the gap is not bridged (${d})`);
  assert.equal(distanceToTrace({ x: f64([]), y: f64([]) }, 0, 0, g), Infinity);
});

test("fitText keeps the longest prefix that fits with an ellipsis, without trailing blanks", () => {
  const measure = (s) => s.length * 10;
  assert.equal(fitText("short", 100, measure), "short");
  assert.equal(fitText("hello world again", 70, measure), "hello…");
  assert.equal(fitText("abcdefghij", 50, measure), "abcd…");
  assert.equal(fitText("abc", 5, measure), "…");
});

test("array placement: the reader's grid, whole rectangles kept, others in rows", () => {
  const cols = 12;
  const full = arrayPlacement([0, 1, 12, 95], cols, false);
  assert.deepEqual(full.cells.map((c) => [c.row, c.col]), [[0, 0], [0, 1], [1, 0], [7, 11]]);
  // A1, A2 and B1 fill no rectangle: one row of three.
  const three = arrayPlacement([0, 1, 12], cols, true);
  assert.deepEqual(three.cells.map((c) => [c.row, c.col]), [[0, 0], [0, 1], [0, 2]]);
  assert.deepEqual([three.rows, three.cols], [1, 3]);
  // A1, A2, B1 and B2 stay a 2 by 2 block; a block further in moves to the top left.
  const block = arrayPlacement([0, 1, 12, 13], cols, true);
  assert.deepEqual(block.cells.map((c) => [c.row, c.col]), [[0, 0], [0, 1], [1, 0], [1, 1]]);
  const inner = arrayPlacement([26, 27, 28], cols, true);
  assert.deepEqual(inner.cells.map((c) => [c.row, c.col]), [[0, 0], [0, 1], [0, 2]]);
  // Five scattered channels: rows of ceil(√5) = 3.
  const five = arrayPlacement([0, 5, 30, 50, 95], cols, true);
  assert.deepEqual([five.rows, five.cols], [2, 3]);
  assert.deepEqual(five.cells[3], { id: 50, row: 1, col: 0 });
  assert.deepEqual([compactCells(96, false), compactCells(25, true), compactCells(24, true), compactCells(2, true)], [true, true, false, false]);
  assert.equal(rowLetter(0), "A");
  assert.equal(rowLetter(7), "H");
  assert.equal(rowLetter(26), "AA");
});

test("zoom and follow: a window touching the live end follows it with its span", () => {
  const full = [0, 1000];
  for (const [range, zoomed, following] of [
    [null, false, false],
    [[0, 1000], false, false],
    [[1, 999], false, false],
    [[0, 500], true, false],
    [[500, 998.5], true, true],
    [[500, 997], true, false],
  ]) {
    assert.deepEqual(zoomState(range, full), { zoomed, following }, JSON.stringify(range));
  }
  assert.deepEqual(followWindow([800, 1000], [0, 1100]), [900, 1100]);
  assert.deepEqual(followWindow([0, 100], [50, 80]), [0, 100], "the end has not passed the window");
  assert.deepEqual(followWindow([0, 500], [100, 400.5]), [0, 500]);
  assert.deepEqual(followWindow([0, 500], [200, 600]), [200, 600], "starts no earlier than the recording");
});

test("viewport slider moves: handles keep the least span, the middle keeps its span, ends snap", () => {
  const full = [0, 100];
  for (const [part, view, d, snap, least, expected] of [
    ["start", [20, 60], 10, 0, 1, [30, 60]],
    ["start", [20, 60], 50, 0, 1, [59, 60]],
    ["start", [20, 60], -19, 2, 1, [0, 60]],
    ["end", [20, 60], -45, 0, 5, [20, 25]],
    ["end", [20, 60], 39, 2, 1, [20, 100]],
    ["end", [20, 60], 100, 0, 1, [20, 100]],
    ["mid", [20, 60], 10, 0, 1, [30, 70]],
    ["mid", [20, 60], 100, 0, 1, [60, 100]],
    ["mid", [20, 60], 38, 3, 1, [60, 100]],
    ["mid", [20, 60], -18, 3, 1, [0, 40]],
    ["start", [20, 21], 5, 0, 2, [20, 21]],
  ]) {
    assert.deepEqual(moveView(part, view, d, snap, full, least), expected, `${part} ${view} by ${d}`);
  }
});
