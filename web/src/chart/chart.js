// The page's one graph: a time/temperature line chart on a canvas. It knows nothing of the
// View; its owner hands it series, markers, a time range and options and hears back through
// callbacks. Traces are drawn into an off-screen layer that is rebuilt only when the data or
// the geometry changes, so hover, cursor and marker repaints cost no trace drawing.
import {
  distanceToTrace,
  fitText,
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
} from "./math.js";

const FONT = '"Red Hat Text", system-ui, sans-serif';
const C = {
  tick: "#6b6a64",
  grid: "#eaeef2",
  frame: "#d0d7de",
  axis: "#57606a",
  title: "#1f2328",
  muted: "#c9d1d9",
  cursor: "#b8541a",
  marker: "#4a4945",
  zoom: "rgba(232,115,44,0.12)",
  hover: "rgba(31,35,40,0.35)",
};
const LABEL = { height: 19, radius: 9.5, pitch: 22, gap: 4, max: 180, min: 34, inset: 6 };
const HOVER_REACH = 24;
const GRAB = { cursor: 6, global: 5, channel: 8, pick: 8 };
const THIN = 1.6;
const HOLD_MS = 1500;
const TIP_ROWS = 8;

export class Chart {
  constructor(host, options = {}) {
    this.options = { ...options };
    this.series = [];
    this.markers = [];
    this.full = [0, 1];
    this.domain = null;
    this.pins = { lo: false, hi: false };
    this.hover = null;
    this.pointerY = null;
    this.drag = null;
    this.labels = [];
    this.held = null;
    this.nearestKey = null;
    this.nearestDist = Infinity;
    this.version = 0;
    this.fitCache = null;
    this.layerKey = null;
    this.layerSize = null;
    this.fast = false;
    this.fastCount = 0;
    this.slowFrames = 0;
    this.fullDraws = 0;
    this.plainFrame = null;
    this.ownClick = false;
    this.frame = 0;
    this.editor = null;
    this.cursorActive = false;
    this.lastPaint = null;

    this.el = document.createElement("div");
    this.el.className = this.options.compact ? "chart compact" : "chart";
    this.canvas = document.createElement("canvas");
    this.tip = document.createElement("div");
    this.tip.className = "chart-tip";
    this.tip.hidden = true;
    this.el.append(this.canvas, this.tip);
    host.append(this.el);
    this.ctx = this.canvas.getContext("2d");
    this.layer = document.createElement("canvas");
    this.layerCtx = this.layer.getContext("2d");
    this.pickInsets();

    if (typeof ResizeObserver !== "undefined") {
      this.resize = new ResizeObserver(() => this.draw());
      this.resize.observe(this.el);
    }
    this.installHandlers();
    this.draw();
  }

  pickInsets() {
    const o = this.options;
    if (o.compact) this.pad = { left: 4, right: 4, top: 4, bottom: 4 };
    else if (o.small) this.pad = { left: 42, right: 14, top: o.title ? 20 : 6, bottom: 20 };
    else this.pad = { left: 70, right: 14, top: o.title ? 30 : 12, bottom: 36 };
  }

  setSeries(series, full) {
    this.series = series ?? [];
    this.version++;
    if (full && full[1] > full[0]) {
      this.full = [full[0], full[1]];
    } else if (!full) {
      let lo = Infinity;
      let hi = -Infinity;
      for (const s of this.series) {
        if (!s.x || s.x.length === 0) continue;
        lo = Math.min(lo, s.x[0]);
        hi = Math.max(hi, s.x[s.x.length - 1]);
      }
      if (hi > lo) this.full = [lo, hi];
    }
    this.draw();
  }

  setMarkers(markers) {
    const list = (markers ?? []).map((m) => ({ ...m }));
    const h = this.held;
    if (h) {
      const dragging = this.drag?.kind === "marker" && this.drag.marker.id === h.id;
      const m = list.find((x) => x.id === h.id);
      if (!dragging && (!m || Math.abs(m.t - h.t) <= 1e-6 || performance.now() > h.until)) this.held = null;
      else if (m) m.t = h.t;
    }
    if (this.drag?.kind === "marker") {
      const m = list.find((x) => x.id === this.drag.marker.id);
      if (m) {
        m.t = this.drag.marker.t;
        this.drag.marker = m;
      }
    }
    this.markers = list;
    this.draw();
  }

  setDomain(range, notify = false) {
    this.domain = range ? [range[0], range[1]] : null;
    this.draw();
    if (notify) this.options.onZoom?.(this.domain);
  }

  getDomain() {
    return this.domain ?? this.full;
  }

  getFull() {
    return this.full;
  }

  setYDomain(range, pins) {
    this.options.yDomain = range ? [range[0], range[1]] : null;
    this.pins = { lo: !!pins?.lo, hi: !!pins?.hi };
    this.draw();
  }

  getYSetting() {
    return { d: this.options.yDomain ?? null, pins: { ...this.pins } };
  }

  getYFit() {
    const [x0, x1] = this.getDomain();
    return this.fit(x0, x1);
  }

  set(partial) {
    Object.assign(this.options, partial);
    if ("compact" in partial) this.el.classList.toggle("compact", !!partial.compact);
    this.pickInsets();
    this.draw();
  }

  insets() {
    return { ...this.pad };
  }

  draw() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  destroy() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.resize?.disconnect();
    this.el.remove();
  }

  /* ---------- geometry ---------- */

  fit(x0, x1) {
    const c = this.fitCache;
    if (c && c.version === this.version && c.x0 === x0 && c.x1 === x1) return c.range;
    const e = seriesExtent(this.series, x0, x1);
    const range = e ? padRange(e) : [0, 1];
    this.fitCache = { version: this.version, x0, x1, range };
    return range;
  }

  yRange(x0, x1) {
    const d = this.options.yDomain;
    if (!d) return this.fit(x0, x1);
    if (!this.pins.lo && !this.pins.hi) return d;
    const f = this.fit(x0, x1);
    const r = [this.pins.lo ? f[0] : d[0], this.pins.hi ? f[1] : d[1]];
    return r[1] > r[0] ? r : f;
  }

  geometry() {
    const W = this.el.clientWidth;
    const H = this.el.clientHeight;
    const p = this.pad;
    const [x0, x1] = this.getDomain();
    const [y0, y1] = this.yRange(x0, x1);
    const pw = W - p.left - p.right;
    const ph = H - p.top - p.bottom;
    const xs = x1 - x0 || 1;
    const ys = y1 - y0 || 1;
    return {
      W, H, x0, x1, y0, y1, pw, ph,
      left: p.left, right: W - p.right, top: p.top, bottom: H - p.bottom,
      toX: (t) => p.left + ((t - x0) / xs) * pw,
      toY: (v) => H - p.bottom - ((v - y0) / ys) * ph,
      toT: (x) => x0 + ((x - p.left) / (pw || 1)) * xs,
    };
  }

  /* ---------- painting ---------- */

  paint() {
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    const g = this.geometry();
    this.lastGeometry = g;
    if (g.W < 10 || g.H < 10) return;
    const bw = Math.round(g.W * ratio);
    const bh = Math.round(g.H * ratio);
    if (this.canvas.width !== bw || this.canvas.height !== bh) {
      this.canvas.width = bw;
      this.canvas.height = bh;
    }
    const ctx = this.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, bw, bh);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const o = this.options;
    const compact = !!o.compact;

    // Grid and tick labels.
    const yt = niceTicks(g.y0, g.y1, o.compact || o.small ? 3 : 5);
    const xCount = compact ? 3 : o.small ? Math.max(2, Math.floor(g.W / 70)) : Math.max(3, Math.floor(g.W / 110));
    const xt = niceTicks(g.x0, g.x1, xCount);
    ctx.lineWidth = 1;
    ctx.strokeStyle = C.grid;
    ctx.fillStyle = C.tick;
    ctx.font = `${compact ? 11.5 : 12}px ${FONT}`;
    ctx.textAlign = "right";
    ctx.textBaseline = "middle";
    const ySpan = g.y1 - g.y0;
    const yStep = tickStep(yt);
    for (const v of yt) {
      const y = Math.round(g.toY(v)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(g.left, y);
      ctx.lineTo(g.right, y);
      ctx.stroke();
      if (!compact) ctx.fillText(tickLabel(v, ySpan, yStep), g.left - 6, y);
    }
    if (compact && g.y0 < 0 && g.y1 > 0) {
      const y = Math.round(g.toY(0)) + 0.5;
      ctx.strokeStyle = C.frame;
      ctx.beginPath();
      ctx.moveTo(g.left, y);
      ctx.lineTo(g.right, y);
      ctx.stroke();
      ctx.strokeStyle = C.grid;
    }
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    const xSpan = g.x1 - g.x0;
    const xStep = tickStep(xt);
    for (const t of xt) {
      const x = Math.round(g.toX(t)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x, g.top);
      ctx.lineTo(x, g.bottom);
      ctx.stroke();
      if (!compact) ctx.fillText(tickLabel(t, xSpan, xStep), x, g.bottom + 5);
    }
    ctx.strokeStyle = C.frame;
    ctx.strokeRect(g.left + 0.5, g.top + 0.5, g.pw - 1, g.ph - 1);

    if (!compact && !o.small) {
      ctx.fillStyle = C.axis;
      ctx.textAlign = "right";
      ctx.textBaseline = "bottom";
      ctx.fillText("Time (s)", g.W - 4, g.H - 2);
      if (o.yLabel) {
        ctx.save();
        ctx.translate(12, g.top + g.ph / 2);
        ctx.rotate(-Math.PI / 2);
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText(o.yLabel, 0, 0);
        ctx.restore();
      }
    }
    if (o.title && !compact) {
      ctx.fillStyle = C.title;
      ctx.font = `600 ${o.small ? 12 : 14}px ${FONT}`;
      ctx.textAlign = "center";
      ctx.textBaseline = "top";
      ctx.fillText(o.title, g.left + g.pw / 2, o.small ? 4 : 8);
    }

    this.paintTraces(g, ratio, bw, bh);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.layer, 0, 0);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);

    if (this.drag?.kind === "zoom") {
      const a = this.drag.startX;
      const b = Math.max(g.left, Math.min(g.right, this.hover ?? a));
      ctx.fillStyle = C.zoom;
      ctx.fillRect(Math.min(a, b), g.top, Math.abs(b - a), g.ph);
    }

    this.paintCursor(g);
    this.paintHover(g);
    this.paintMarkers(g);
    this.lastPaint = { x0: g.x0, x1: g.x1, y0: g.y0, y1: g.y1 };
    o.onPaint?.();
  }

  thinPoints() {
    let n = 0;
    for (const s of this.series) if ((s.width ?? 1) <= THIN && s.x) n += s.x.length;
    return n;
  }

  paintTraces(g, ratio, bw, bh) {
    const p = this.pad;
    const key = [this.version, bw, bh, ratio, g.x0, g.x1, g.y0, g.y1, p.left, p.right, p.top, p.bottom, !!this.options.compact].join("|");
    if (key === this.layerKey) return;
    const sizeChanged = !this.layerSize || this.layerSize[0] !== bw || this.layerSize[1] !== bh;
    if (this.fast && (this.thinPoints() < 0.6 * this.fastCount || sizeChanged)) this.fast = false;
    this.layerKey = key;
    this.layerSize = [bw, bh];
    if (this.layer.width !== bw || this.layer.height !== bh) {
      this.layer.width = bw;
      this.layer.height = bh;
    } else {
      this.layerCtx.setTransform(1, 0, 0, 1, 0, 0);
      this.layerCtx.clearRect(0, 0, bw, bh);
    }
    const order = [...this.series.filter((s) => s.muted), ...this.series.filter((s) => !s.muted)];
    const lc = this.layerCtx;
    if (!this.fast) {
      const began = performance.now();
      lc.setTransform(ratio, 0, 0, ratio, 0, 0);
      this.strokeTraces(lc, g, order, null);
      this.measure(began);
      return;
    }
    // Fast: thin traces at CSS-pixel resolution with 1-pixel lines, stretched onto the layer.
    const scale = Math.min(ratio, 1);
    const cheap = (this.cheap ??= document.createElement("canvas"));
    const cw = Math.max(1, Math.round(g.W * scale));
    const ch = Math.max(1, Math.round(g.H * scale));
    if (cheap.width !== cw || cheap.height !== ch) {
      cheap.width = cw;
      cheap.height = ch;
    }
    const cc = cheap.getContext("2d");
    cc.setTransform(1, 0, 0, 1, 0, 0);
    cc.clearRect(0, 0, cw, ch);
    cc.setTransform(scale, 0, 0, scale, 0, 0);
    this.strokeTraces(cc, g, order.filter((s) => (s.width ?? 1) <= THIN), 1 / scale);
    lc.setTransform(1, 0, 0, 1, 0, 0);
    lc.imageSmoothingEnabled = true;
    lc.imageSmoothingQuality = "low";
    lc.drawImage(cheap, 0, 0, bw, bh);
    lc.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.strokeTraces(lc, g, order.filter((s) => (s.width ?? 1) > THIN), null);
  }

  // Every finite point joins the previous one; a non-finite value ends the line.
  strokeTraces(ctx, g, list, fixedWidth) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(g.left, g.top, g.pw, g.ph);
    ctx.clip();
    ctx.lineJoin = "round";
    const kx = g.pw / (g.x1 - g.x0 || 1);
    const ky = g.ph / (g.y1 - g.y0 || 1);
    const ox = g.left - g.x0 * kx;
    const oy = g.bottom + g.y0 * ky;
    for (const s of list) {
      const { x, y } = s;
      if (!x || !y) continue;
      const n = Math.min(x.length, y.length);
      ctx.strokeStyle = s.muted ? C.muted : s.color ?? C.marker;
      ctx.lineWidth = fixedWidth ?? s.width ?? 1;
      ctx.setLineDash(s.dash ?? []);
      ctx.beginPath();
      let pen = false;
      for (let i = 0; i < n; i++) {
        const v = y[i];
        if (v - v !== 0) {
          pen = false;
          continue;
        }
        const px = ox + x[i] * kx;
        const py = oy - v * ky;
        if (pen) ctx.lineTo(px, py);
        else {
          ctx.moveTo(px, py);
          pen = true;
        }
      }
      ctx.stroke();
    }
    ctx.restore();
  }

  // Two frames after a full-resolution draw: when the first came much later than an
  // undisturbed frame takes, the draw was slow; twice in a row switches to fast mode.
  measure(began) {
    const number = ++this.fullDraws;
    requestAnimationFrame((r) => {
      requestAnimationFrame((i) => {
        if (document.hidden || this.fast) return;
        if (this.fullDraws === number) this.plainFrame = i - r;
        else if (this.plainFrame === null) return;
        const excess = r - began - this.plainFrame;
        if (excess < 50) {
          this.slowFrames = 0;
          return;
        }
        if (++this.slowFrames >= 2) {
          this.fast = true;
          this.fastCount = this.thinPoints();
          this.slowFrames = 0;
          this.layerKey = null;
          this.draw();
        }
      });
    });
  }

  cursorIn(g) {
    const c = this.options.cursor;
    return c !== null && c !== undefined && Number.isFinite(c) && c >= g.x0 && c <= g.x1 ? c : null;
  }

  paintCursor(g) {
    const c = this.cursorIn(g);
    if (c === null) return;
    const ctx = this.ctx;
    const active = this.drag?.kind === "cursor" || this.cursorActive;
    const x = Math.round(g.toX(c)) + 0.5;
    ctx.save();
    ctx.strokeStyle = C.cursor;
    ctx.fillStyle = C.cursor;
    ctx.lineWidth = active ? 2.5 : 1.5;
    ctx.beginPath();
    ctx.moveTo(x, g.top);
    ctx.lineTo(x, g.bottom);
    ctx.stroke();
    const hw = active ? 6.5 : 5;
    ctx.beginPath();
    ctx.moveTo(x - hw, g.top);
    ctx.lineTo(x + hw, g.top);
    ctx.lineTo(x, g.top + hw + 1);
    ctx.closePath();
    ctx.fill();
    ctx.lineWidth = 2;
    for (const s of this.series) {
      if (s.muted || !s.x) continue;
      const i = lastAtOrBefore(s.x, c, Math.min(s.x.length, s.y.length));
      if (i < 0 || !Number.isFinite(s.y[i])) continue;
      ctx.beginPath();
      ctx.arc(g.toX(c), g.toY(s.y[i]), 3.5, 0, Math.PI * 2);
      ctx.fillStyle = "#fff";
      ctx.fill();
      ctx.strokeStyle = s.color;
      ctx.stroke();
    }
    ctx.restore();
  }

  paintHover(g) {
    const kind = this.drag?.kind;
    if (kind === "zoom" || kind === "marker" || kind === "cursor") {
      // The nearest trace stays known through a press, so a click can pick it.
      this.hideTip();
      return;
    }
    if (this.hover === null) {
      this.hideTip(true);
      return;
    }
    const hx = this.hover;
    const t = g.toT(hx);
    const all = !!this.options.hoverAll;
    const rows = [];
    for (const s of this.series) {
      if (!s.x || s.x.length === 0 || (s.muted && !all)) continue;
      const n = Math.min(s.x.length, s.y.length);
      if (n === 0 || t < s.x[0] || t > s.x[n - 1]) continue;
      const v = interpolate(s.x, s.y, t);
      if (v === null) continue;
      rows.push({ s, v, dy: Math.abs(g.toY(v) - this.pointerY) });
    }
    let reach = Infinity;
    for (const r of rows) reach = Math.min(reach, distanceToTrace(r.s, hx, this.pointerY, g));
    if (rows.length === 0 || reach > HOVER_REACH) {
      this.hideTip(true);
      return;
    }
    const ctx = this.ctx;
    ctx.save();
    ctx.strokeStyle = C.hover;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(Math.round(hx) + 0.5, g.top);
    ctx.lineTo(Math.round(hx) + 0.5, g.bottom);
    ctx.stroke();
    const byDistance = [...rows].sort((a, b) => a.dy - b.dy);
    if (all) {
      const near = byDistance[0];
      if (near.s.key !== this.nearestKey) this.nearestKey = near.s.key ?? null;
      this.nearestDist = near.dy;
      ctx.save();
      ctx.beginPath();
      ctx.rect(g.left, g.top, g.pw, g.ph);
      ctx.clip();
      this.strokeTraces(ctx, g, [{ ...near.s, muted: false, width: 2.4 }], null);
      ctx.restore();
    }
    let dots = 0;
    for (const r of rows) {
      if (r.s.muted) continue;
      if (dots++ >= 24) break;
      ctx.beginPath();
      ctx.arc(hx, g.toY(r.v), 2.6, 0, Math.PI * 2);
      ctx.fillStyle = r.s.color;
      ctx.fill();
    }
    ctx.restore();
    const shown = rows.length > TIP_ROWS || all ? byDistance.slice(0, TIP_ROWS) : rows;
    this.showTip(g, hx, t, shown, rows.length - shown.length);
  }

  // Built from text nodes, so a channel's label can never become markup.
  showTip(g, hx, t, rows, more) {
    const tip = this.tip;
    const head = document.createElement("b");
    head.textContent = formatSeconds(t);
    const parts = [head];
    rows.forEach((r, k) => {
      const row = document.createElement("div");
      row.className = r.s.muted ? "row off" : "row";
      const sw = document.createElement("i");
      sw.className = "sw";
      sw.style.background = r.s.muted ? C.muted : r.s.color;
      const label = document.createElement("span");
      label.className = "lbl";
      label.textContent = r.s.label ?? "";
      const value = document.createElement("span");
      value.className = "val";
      value.textContent = r.v.toFixed(2);
      row.append(sw, label, value);
      if (k === 0 && r.s.muted) {
        const note = document.createElement("em");
        note.textContent = "not selected";
        row.append(note);
      }
      parts.push(row);
    });
    if (more > 0) {
      const row = document.createElement("div");
      row.className = "row more";
      row.textContent = `+${more} more`;
      parts.push(row);
    }
    tip.replaceChildren(...parts);
    tip.hidden = false;
    const w = tip.offsetWidth;
    const left = hx + 14 + w > g.W ? hx - 14 - w : hx + 14;
    tip.style.left = `${left}px`;
    tip.style.top = `${g.top + 6}px`;
  }

  hideTip(clearNearest = false) {
    if (!this.tip.hidden) this.tip.hidden = true;
    if (clearNearest) {
      this.nearestKey = null;
      this.nearestDist = Infinity;
    }
  }

  /* ---------- markers ---------- */

  markerY(m, g) {
    if (m.key === undefined || m.key === null) return null;
    const s = this.series.find((x) => x.key === m.key);
    if (!s || !s.x || s.x.length === 0) return null;
    const v = interpolate(s.x, s.y, m.t);
    return v === null ? null : g.toY(v);
  }

  // Where each marker stands in the last paint, and its label if it got one.
  placeMarkers(g) {
    const ctx = this.ctx;
    const compact = !!this.options.compact;
    const small = compact || !!this.options.small;
    ctx.font = `600 ${small ? 10.5 : 11.5}px ${FONT}`;
    const placed = [];
    for (const m of this.markers) {
      if (!Number.isFinite(m.t)) continue;
      const x = g.toX(m.t);
      if (x < g.left - 0.5 || x > g.right + 0.5) continue;
      const global = m.key === undefined || m.key === null;
      const y = global ? null : this.markerY(m, g);
      if (!global && y === null) continue;
      placed.push({ m, x, y, global, label: null });
    }
    placed.sort((a, b) => a.x - b.x);
    if (compact) return placed;
    const rows = Math.max(1, Math.floor((g.ph * 0.4) / LABEL.pitch));
    const ends = new Array(rows).fill(-Infinity);
    const measure = (s) => ctx.measureText(s).width;
    for (const p of placed) {
      let width = Math.min(LABEL.max, measure(p.m.text) + 12);
      let left = Math.max(g.left + 2, Math.min(p.x - width / 2, g.right - 2 - width));
      let row = ends.findIndex((end) => end + LABEL.gap <= left);
      if (row < 0) {
        row = 0;
        for (let k = 1; k < rows; k++) if (ends[k] < ends[row]) row = k;
        left = ends[row] + LABEL.gap;
        width = Math.min(width, g.right - 2 - left);
        if (width < LABEL.min) continue;
      }
      ends[row] = left + width;
      const textValue = measure(p.m.text) > width - 12 ? fitText(p.m.text, width - 12, measure) : p.m.text;
      p.label = { left, top: g.top + 4 + LABEL.pitch * row, width, height: LABEL.height, text: textValue };
    }
    return placed;
  }

  paintMarkers(g) {
    const ctx = this.ctx;
    const placed = this.placeMarkers(g);
    this.labels = placed;
    ctx.save();
    ctx.beginPath();
    ctx.rect(g.left, g.top, g.pw, g.ph);
    ctx.clip();
    const dragged = this.drag?.kind === "marker" ? this.drag.marker.id : null;
    for (const p of placed) {
      const active = p.m.id === dragged;
      const color = p.m.color ?? C.marker;
      if (p.global) {
        ctx.strokeStyle = color;
        if (active) {
          ctx.globalAlpha = 1;
          ctx.lineWidth = 2;
          ctx.setLineDash([]);
        } else {
          ctx.globalAlpha = 0.8;
          ctx.lineWidth = 1.25;
          ctx.setLineDash([4, 3]);
        }
        ctx.beginPath();
        ctx.moveTo(Math.round(p.x) + 0.5, g.top);
        ctx.lineTo(Math.round(p.x) + 0.5, g.bottom);
        ctx.stroke();
        ctx.setLineDash([]);
        ctx.globalAlpha = 1;
      } else {
        if (p.label) {
          ctx.globalAlpha = 0.6;
          ctx.strokeStyle = color;
          ctx.lineWidth = 1;
          const lx = Math.max(p.label.left + 4, Math.min(p.x, p.label.left + p.label.width - 4));
          ctx.beginPath();
          ctx.moveTo(p.x, p.y);
          ctx.lineTo(lx, p.label.top + p.label.height);
          ctx.stroke();
          ctx.globalAlpha = 1;
        }
        ctx.beginPath();
        ctx.arc(p.x, p.y, active ? 7 : 5.5, 0, Math.PI * 2);
        ctx.fillStyle = color;
        ctx.fill();
        ctx.lineWidth = 2;
        ctx.strokeStyle = "#fff";
        ctx.stroke();
      }
      if (p.label) {
        const l = p.label;
        ctx.beginPath();
        ctx.roundRect(l.left, l.top, l.width, l.height, LABEL.radius);
        ctx.fillStyle = color;
        ctx.fill();
        ctx.lineWidth = active ? 2.5 : 1.5;
        ctx.strokeStyle = "#fff";
        ctx.stroke();
        ctx.fillStyle = "#fff";
        ctx.textAlign = "left";
        ctx.textBaseline = "middle";
        ctx.fillText(l.text, l.left + LABEL.inset, l.top + l.height / 2);
      }
    }
    ctx.restore();
    // A marker whose label found no room shows its text while the pointer is over it.
    if (!this.drag && this.hover !== null) {
      const hit = this.hitMarker(this.hover, this.pointerY);
      if (hit && !hit.label) {
        ctx.save();
        ctx.font = `600 11.5px ${FONT}`;
        const w = ctx.measureText(hit.m.text).width + 12;
        const x = Math.min(hit.x + 4, g.right - 2 - w);
        const y = hit.global ? g.top + 2 : Math.max(g.top + 2, hit.y - 27);
        ctx.beginPath();
        ctx.roundRect(x, y, w, 18, 5);
        ctx.fillStyle = hit.m.color ?? C.marker;
        ctx.fill();
        ctx.fillStyle = "#fff";
        ctx.textAlign = "left";
        ctx.textBaseline = "middle";
        ctx.fillText(hit.m.text, x + 6, y + 9);
        ctx.restore();
      }
    }
  }

  /* ---------- hit tests ---------- */

  hitLabel(x, y) {
    for (let k = this.labels.length - 1; k >= 0; k--) {
      const l = this.labels[k].label;
      if (l && x >= l.left && x <= l.left + l.width && y >= l.top && y <= l.top + l.height) return this.labels[k];
    }
    return null;
  }

  hitMarker(x, y) {
    const g = this.lastGeometry;
    if (!g) return null;
    const label = this.hitLabel(x, y);
    if (label) return label;
    for (const p of this.labels) {
      if (p.x < g.left - 1 || p.x > g.right + 1) continue;
      if (p.global) {
        if (Math.abs(x - p.x) <= GRAB.global && y >= g.top && y <= g.bottom) return p;
      } else if (Math.hypot(x - p.x, y - p.y) <= GRAB.channel) return p;
    }
    return null;
  }

  hitCursor(x, y) {
    const g = this.lastGeometry;
    if (!g || !this.options.onCursor) return false;
    const c = this.cursorIn(g);
    if (c === null) return false;
    return Math.abs(x - g.toX(c)) <= GRAB.cursor && y >= g.top - 2 && y <= g.bottom && !this.hitLabel(x, y);
  }

  /* ---------- pointer ---------- */

  local(e) {
    const r = this.canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }

  setHover(x, y) {
    const g = this.lastGeometry ?? this.geometry();
    this.hover = Math.max(g.left, Math.min(g.right, x));
    this.pointerY = y;
  }

  installHandlers() {
    const cv = this.canvas;
    cv.addEventListener("pointerdown", (e) => this.onDown(e));
    cv.addEventListener("pointermove", (e) => this.onMove(e));
    cv.addEventListener("pointerup", (e) => this.onUp(e));
    cv.addEventListener("pointercancel", () => this.onCancel());
    cv.addEventListener("lostpointercapture", () => this.onCancel());
    cv.addEventListener("pointerleave", () => {
      if (this.drag) return;
      this.hover = null;
      this.nearestKey = null;
      this.cursorActive = false;
      this.draw();
    });
    cv.addEventListener("dblclick", (e) => this.onDouble(e));
    cv.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      const [x, y] = this.local(e);
      const g = this.lastGeometry ?? this.geometry();
      const hit = this.hitMarker(x, y);
      this.options.onContext?.({
        x: e.clientX,
        y: e.clientY,
        t: g.toT(x),
        key: this.nearestDist <= GRAB.pick ? this.nearestKey : null,
        marker: hit ? hit.m : null,
      });
    });
    if (this.options.wheelZoom) cv.addEventListener("wheel", (e) => this.onWheel(e), { passive: false });
    this.el.addEventListener(
      "click",
      (e) => {
        if (this.ownClick) {
          this.ownClick = false;
          e.stopPropagation();
          e.preventDefault();
        }
      },
      true,
    );
  }

  onDown(e) {
    if (e.button !== 0) return;
    this.removeEditor();
    const [x, y] = this.local(e);
    this.setHover(x, y);
    const g = this.lastGeometry ?? this.geometry();
    const capture = () => {
      try {
        this.canvas.setPointerCapture(e.pointerId);
      } catch {
        /* the pointer may already be gone */
      }
    };
    // Labels and markers come before the cursor line when they overlap it.
    const hit = this.hitMarker(x, y);
    if (hit && hit.m.id !== undefined && hit.m.id !== null && this.options.onMarkerMove) {
      this.drag = { kind: "marker", startX: x, startY: y, marker: hit.m, startT: hit.m.t, moved: false };
      this.ownClick = true;
      this.canvas.style.cursor = "grabbing";
      capture();
    } else if (this.hitCursor(x, y)) {
      this.drag = { kind: "cursor", startX: x, startY: y, moved: false };
      this.ownClick = true;
      capture();
    } else {
      if (this.options.zoomable) {
        if (e.shiftKey && this.domain) {
          this.drag = { kind: "pan", startX: x, domain: [...this.domain], moved: false };
        } else {
          this.drag = { kind: "zoom", startX: Math.max(g.left, Math.min(g.right, x)), moved: false };
        }
        capture();
      } else {
        return;
      }
    }
    this.draw();
  }

  onMove(e) {
    const [x, y] = this.local(e);
    this.setHover(x, y);
    const g = this.lastGeometry ?? this.geometry();
    const d = this.drag;
    if (d?.kind === "cursor") {
      if (d.moved || Math.hypot(x - d.startX, y - d.startY) >= 2) {
        d.moved = true;
        const t = Math.max(this.full[0], Math.min(this.full[1], g.toT(Math.max(g.left, Math.min(g.right, x)))));
        this.options.onCursor?.(t);
      }
    } else if (d?.kind === "marker") {
      if (d.moved || Math.hypot(x - d.startX, y - d.startY) >= 3) {
        d.moved = true;
        let t = d.startT + (g.toT(x) - g.toT(d.startX));
        let lo = this.full[0];
        let hi = this.full[1];
        const s = d.marker.key !== undefined && d.marker.key !== null ? this.series.find((q) => q.key === d.marker.key) : null;
        if (s && s.x && s.x.length) {
          lo = s.x[0];
          hi = s.x[s.x.length - 1];
        }
        d.marker.t = Math.max(lo, Math.min(hi, t));
      }
    } else if (d?.kind === "pan") {
      d.moved = true;
      const dt = g.toT(d.startX) - g.toT(x);
      const span = d.domain[1] - d.domain[0];
      const start = Math.max(this.full[0], Math.min(d.domain[0] + dt, this.full[1] - span));
      this.domain = [start, start + span];
      if (this.options.wheelZoom) this.options.onZoom?.(this.domain);
    } else if (d?.kind === "zoom") {
      if (Math.abs(x - d.startX) > 0) d.moved = true;
    } else {
      const hit = this.hitMarker(x, y);
      const movable = hit && this.options.onMarkerMove && hit.m.id !== undefined && hit.m.id !== null;
      const overCursor = !movable && this.hitCursor(x, y);
      this.cursorActive = overCursor;
      this.canvas.style.cursor = overCursor
        ? "ew-resize"
        : movable
          ? "grab"
          : this.options.zoomable
            ? "crosshair"
            : "";
    }
    this.draw();
  }

  onUp(e) {
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    const [x] = this.local(e);
    const g = this.lastGeometry ?? this.geometry();
    if (d.kind === "marker") {
      this.canvas.style.cursor = "";
      if (d.moved) {
        this.held = { id: d.marker.id, t: d.marker.t, until: performance.now() + HOLD_MS };
        this.options.onMarkerMove?.(d.marker.id, d.marker.t);
      }
    } else if (d.kind === "zoom") {
      const end = Math.max(g.left, Math.min(g.right, x));
      if (Math.abs(end - d.startX) > 6) {
        const a = g.toT(Math.min(end, d.startX));
        const b = g.toT(Math.max(end, d.startX));
        this.setDomain([a, b], true);
      } else {
        this.options.onPick?.(this.nearestKey !== null && this.nearestDist <= GRAB.pick ? this.nearestKey : null);
      }
    } else if (d.kind === "pan") {
      this.options.onZoom?.(this.domain);
    }
    this.releaseCapture(e.pointerId);
    this.draw();
  }

  releaseCapture(id) {
    try {
      if (this.canvas.hasPointerCapture(id)) this.canvas.releasePointerCapture(id);
    } catch {
      /* nothing captured */
    }
  }

  onCancel() {
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    if (d.kind === "marker") {
      d.marker.t = d.startT;
      this.canvas.style.cursor = "";
    } else if (d.kind === "pan") {
      this.options.onZoom?.(this.domain);
    }
    this.hover = null;
    this.draw();
  }

  onDouble(e) {
    const [x, y] = this.local(e);
    const hit = this.hitMarker(x, y);
    if (hit && hit.m.id !== undefined && hit.m.id !== null && this.options.onMarkerEdit) {
      this.editMarker(hit, x, y);
      return;
    }
    if (!this.options.zoomable) return;
    this.options.yDomain = null;
    this.pins = { lo: false, hi: false };
    this.setDomain(null, true);
  }

  onWheel(e) {
    e.preventDefault();
    const g = this.lastGeometry ?? this.geometry();
    const [x] = this.local(e);
    const frac = Math.max(0, Math.min(1, (x - g.left) / (g.pw || 1)));
    const next = wheelWindow(this.getDomain(), this.full, {
      deltaX: e.deltaX,
      deltaY: e.deltaY,
      lineMode: e.deltaMode === 1,
      frac,
      plotWidth: g.pw,
    });
    this.setDomain(next, true);
  }

  /* ---------- in-place edit ---------- */

  removeEditor() {
    if (this.editor) {
      const ed = this.editor;
      this.editor = null;
      ed.remove();
    }
  }

  editMarker(hit, px, py) {
    this.removeEditor();
    const input = document.createElement("input");
    input.type = "text";
    input.className = "marker-edit";
    input.setAttribute("aria-label", "Annotation text");
    input.value = hit.m.text;
    const W = this.el.clientWidth;
    let width;
    let left;
    let top;
    if (hit.label) {
      width = Math.max(hit.label.width, 160);
      left = hit.label.left;
      top = hit.label.top;
    } else {
      width = 160;
      left = px - width / 2;
      top = Math.max(2, py - 9.5);
    }
    left = Math.max(2, Math.min(left, W - 2 - width));
    input.style.left = `${left}px`;
    input.style.top = `${top}px`;
    input.style.width = `${width}px`;
    let done = false;
    const finish = (commit) => {
      if (done) return;
      done = true;
      const value = input.value;
      if (this.editor === input) this.editor = null;
      input.remove();
      if (commit && value !== hit.m.text) this.options.onMarkerEdit?.(hit.m.id, value);
    };
    input.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Enter") finish(true);
      else if (e.key === "Escape") {
        e.preventDefault();
        finish(false);
      }
    });
    input.addEventListener("blur", () => finish(true));
    for (const type of ["pointerdown", "click", "dblclick", "keyup", "input"]) input.addEventListener(type, (e) => e.stopPropagation());
    this.editor = input;
    this.el.append(input);
    input.focus();
    input.select();
  }
}
