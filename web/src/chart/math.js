// The chart's arithmetic: value ranges, ticks and their labels, time formats, and the
// searches and distances the hover and hit tests use. No DOM here, so node can test it.

// Least and greatest finite y whose x lies within [from, to], over every series; null when
// no point qualifies.
export function seriesExtent(series, from = -Infinity, to = Infinity) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const s of series) {
    const { x, y } = s;
    if (!x || !y) continue;
    const n = Math.min(x.length, y.length);
    let i = from === -Infinity ? 0 : lowerBound(x, from, n);
    for (; i < n; i++) {
      const t = x[i];
      if (t > to) break;
      const v = y[i];
      if (v < lo && Number.isFinite(v)) lo = v;
      if (v > hi && Number.isFinite(v)) hi = v;
    }
  }
  return lo <= hi ? [lo, hi] : null;
}

export function padRange([low, high]) {
  let pad = (high - low) * 0.06;
  if (pad === 0) pad = Math.max(0.5, Math.abs(high) * 0.05);
  return [low - pad, high + pad];
}

// The narrowest time window the wheel and the time slider allow.
export function leastSpan([a, b]) {
  const span = b - a;
  return Math.min(span, Math.max(1, span / 100000));
}

export function niceTicks(low, high, count) {
  if (!(high > low)) return [low];
  const raw = (high - low) / Math.max(1, count);
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const m = raw / magnitude;
  const step = magnitude * (m < 1.5 ? 1 : m < 3 ? 2 : m < 7 ? 5 : 10);
  const ticks = [];
  for (let t = Math.ceil(low / step) * step; t <= high + step * 1e-9; t += step) {
    ticks.push(Math.abs(t) < step * 1e-9 ? 0 : t);
  }
  return ticks;
}

export function tickLabel(value, span, step) {
  let decimals = span >= 50 ? 0 : span >= 5 ? 1 : 2;
  if (step > 0 && step < 10 ** -decimals * 0.999) decimals = Math.min(8, Math.ceil(-Math.log10(step) - 1e-9));
  return value.toFixed(decimals);
}

export function tickStep(ticks) {
  return ticks.length > 1 ? ticks[1] - ticks[0] : 0;
}

export function formatSeconds(t) {
  return `${t < 100 ? t.toFixed(1) : t.toFixed(0)} s`;
}

// 75.5 s is "1:15:50": minutes, seconds and hundredths.
export function formatClock(t) {
  const hundredths = Math.round(Math.abs(t) * 100);
  const minutes = Math.floor(hundredths / 6000);
  const seconds = Math.floor((hundredths % 6000) / 100);
  const rest = hundredths % 100;
  const two = (n) => String(n).padStart(2, "0");
  return `${t < 0 && hundredths > 0 ? "−" : ""}${minutes}:${two(seconds)}:${two(rest)}`;
}

// Index of the first element at or after v (n = the length to search).
export function lowerBound(a, v, n = a.length) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (a[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Index of the last element at or before v, or −1.
export function lastAtOrBefore(a, v, n = a.length) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (a[mid] <= v) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// The value at time t, linear between the two samples that bracket it; null outside the
// trace or on a gap.
export function interpolate(x, y, t) {
  const n = Math.min(x.length, y.length);
  if (n === 0 || t < x[0] || t > x[n - 1]) return null;
  let i = lastAtOrBefore(x, t, n);
  if (i < 0) return null;
  if (i >= n - 1 || x[i] === t) {
    const v = y[i];
    return Number.isFinite(v) ? v : null;
  }
  const t0 = x[i];
  const t1 = x[i + 1];
  const v = t1 > t0 ? y[i] + ((y[i + 1] - y[i]) * (t - t0)) / (t1 - t0) : y[i];
  return Number.isFinite(v) ? v : null;
}

function segmentDistance(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const len = dx * dx + dy * dy;
  let u = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  return Math.hypot(px - (ax + u * dx), py - (ay + u * dy));
}

// Least pixel distance from the pointer to a trace's polyline near it. `toX` and `toY` map
// data to pixels, `toT` pixels to time. Long traces are walked in at most about 4000 steps.
export function distanceToTrace(trace, px, py, { toX, toY, toT }) {
  const { x, y } = trace;
  const n = Math.min(x.length, y.length);
  if (n === 0) return Infinity;
  const tStart = toT(px - 24);
  const tEnd = toT(px + 24);
  let i = Math.max(0, lowerBound(x, tStart, n) - 1);
  const step = Math.max(1, Math.floor((n - i) / 4000));
  let best = Infinity;
  let prev = null;
  for (; i < n; i += step) {
    const v = y[i];
    if (!Number.isFinite(v)) {
      prev = null;
    } else {
      const cx = toX(x[i]);
      const cy = toY(v);
      const d = prev ? segmentDistance(px, py, prev[0], prev[1], cx, cy) : Math.hypot(px - cx, py - cy);
      if (d < best) best = d;
      prev = [cx, cy];
    }
    if (x[i] > tEnd) break;
  }
  return best;
}

// The longest prefix that fits with "…" appended; `measure` gives a text's width.
export function fitText(textValue, width, measure) {
  if (measure(textValue) <= width) return textValue;
  let lo = 0;
  let hi = textValue.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >>> 1;
    if (measure(textValue.slice(0, mid).trimEnd() + "…") <= width) lo = mid;
    else hi = mid - 1;
  }
  return textValue.slice(0, lo).trimEnd() + "…";
}

// A time window dragged, clamped into the full range with its span kept.
export function clampWindow([a, b], [f0, f1]) {
  const span = Math.min(b - a, f1 - f0);
  let start = Math.max(f0, Math.min(a, f1 - span));
  return [start, start + span];
}

// The wheel's new window: the span scaled by exp(dy × s × 0.002) around the time under the
// pointer, panned by dx; kept within the full range and no narrower than leastSpan.
export function wheelWindow(domain, full, { deltaX, deltaY, lineMode, frac, plotWidth }) {
  const s = lineMode ? 16 : 1;
  const [a, b] = domain;
  const span = b - a;
  const fullSpan = full[1] - full[0];
  let next = span * Math.exp(deltaY * s * 0.002);
  next = Math.min(fullSpan, Math.max(leastSpan(full), next));
  const anchor = a + frac * span;
  let start = anchor - frac * next;
  start += ((deltaX * s) / Math.max(1, plotWidth)) * span;
  start = Math.max(full[0], Math.min(start, full[1] - next));
  return [start, start + next];
}
