// One frame of a Chart: grid, ticks and titles, the traces (traces.js), the zoom
// rectangle, the review cursor, the hover line with its tooltip, and the markers with their
// labels. It reads the chart and its gestures and keeps what the hit tests need: the placed
// markers and the trace nearest the pointer.
import {
  distanceToTrace,
  formatSeconds,
  interpolate,
  lastAtOrBefore,
  niceTicks,
  placeLabels,
  tickLabel,
  tickStep,
  timeTickCount,
  tipRows,
} from "./math.js";
import { COLORS, FONT, HOVER_REACH, LABEL } from "./style.js";
import { strokeTraces } from "./traces.js";

const TIME_TITLE = "Time (s)";
// The least room between the time axis title and a tick label beside it.
const TITLE_GAP = 8;

export class Painter {
  /** @param {import("./chart.js").Chart} chart */
  constructor(chart) {
    this.chart = chart;
    this.tip = document.createElement("div");
    this.tip.className = "chart-tip";
    this.tip.hidden = true;
    chart.canvas.after(this.tip);
    // The markers of the last frame, in order of x, each with its label if it got one.
    this.labels = [];
    this.nearestKey = null;
    this.nearestDist = Infinity;
    // The device pixels to a CSS pixel of the frame being drawn.
    this.ratio = 1;
  }

  paint() {
    const chart = this.chart;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    this.ratio = ratio;
    const g = chart.geometry();
    chart.lastGeometry = g;
    if (g.W < 10 || g.H < 10) return;
    const bw = Math.round(g.W * ratio);
    const bh = Math.round(g.H * ratio);
    const canvas = chart.canvas;
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
    }
    const ctx = chart.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, bw, bh);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);

    this.paintAxes(g);
    chart.layer.paint(ctx, g, ratio, bw, bh);

    const drag = chart.gestures.drag;
    if (drag?.kind === "zoom") {
      const a = drag.startX;
      const b = Math.max(g.left, Math.min(g.right, chart.gestures.hover ?? a));
      ctx.fillStyle = COLORS.zoom;
      ctx.fillRect(Math.min(a, b), g.top, Math.abs(b - a), g.ph);
    }

    this.paintCursor(g);
    this.paintHover(g);
    this.paintMarkers(g);
    chart.lastPaint = { x0: g.x0, x1: g.x1, y0: g.y0, y1: g.y1 };
    chart.options.onPaint?.();
  }

  // Grid lines with their tick labels, the frame, the axis titles and the chart's title.
  paintAxes(g) {
    const ctx = this.chart.ctx;
    const o = this.chart.options;
    const compact = !!o.compact;
    const yt = niceTicks(g.y0, g.y1, o.compact || o.small ? 3 : 5);
    const xt = niceTicks(g.x0, g.x1, timeTickCount(g.W, o));
    ctx.lineWidth = 1;
    ctx.strokeStyle = COLORS.grid;
    ctx.fillStyle = COLORS.tick;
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
      ctx.strokeStyle = COLORS.frame;
      ctx.beginPath();
      ctx.moveTo(g.left, y);
      ctx.lineTo(g.right, y);
      ctx.stroke();
      ctx.strokeStyle = COLORS.grid;
    }
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    const xSpan = g.x1 - g.x0;
    const xStep = tickStep(xt);
    const titled = !compact && !o.small;
    // The time axis title stands at the bottom right, under the tick labels' row: a label that
    // would stand over it, or come within TITLE_GAP of it, is left out (its grid line stays).
    const titleLeft = titled ? g.W - 4 - ctx.measureText(TIME_TITLE).width - TITLE_GAP : Infinity;
    for (const t of xt) {
      const x = Math.round(g.toX(t)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x, g.top);
      ctx.lineTo(x, g.bottom);
      ctx.stroke();
      if (compact) continue;
      const label = tickLabel(t, xSpan, xStep);
      if (x + ctx.measureText(label).width / 2 <= titleLeft) ctx.fillText(label, x, g.bottom + 5);
    }
    ctx.strokeStyle = COLORS.frame;
    ctx.strokeRect(g.left + 0.5, g.top + 0.5, g.pw - 1, g.ph - 1);

    if (titled) {
      ctx.fillStyle = COLORS.axis;
      ctx.textAlign = "right";
      ctx.textBaseline = "bottom";
      ctx.fillText(TIME_TITLE, g.W - 4, g.H - 2);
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
      ctx.fillStyle = COLORS.title;
      ctx.font = `600 ${o.small ? 12 : 14}px ${FONT}`;
      ctx.textAlign = "center";
      ctx.textBaseline = "top";
      ctx.fillText(o.title, g.left + g.pw / 2, o.small ? 4 : 8);
    }
  }

  paintCursor(g) {
    const chart = this.chart;
    const c = chart.cursorIn(g);
    if (c === null) return;
    const ctx = chart.ctx;
    const active = chart.gestures.drag?.kind === "cursor" || chart.gestures.cursorActive;
    const x = Math.round(g.toX(c)) + 0.5;
    ctx.save();
    ctx.strokeStyle = COLORS.cursor;
    ctx.fillStyle = COLORS.cursor;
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
    for (const s of chart.series) {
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
    const chart = this.chart;
    const { drag, hover: hx, pointerY } = chart.gestures;
    const kind = drag?.kind;
    if (kind === "zoom" || kind === "marker" || kind === "cursor") {
      // The nearest trace stays known through a press, so a click can pick it.
      this.hideTip();
      return;
    }
    if (hx === null) {
      this.hideTip(true);
      return;
    }
    const t = g.toT(hx);
    const all = !!chart.options.hoverAll;
    const rows = [];
    for (const s of chart.series) {
      if (!s.x || s.x.length === 0 || (s.muted && !all)) continue;
      const n = Math.min(s.x.length, s.y.length);
      if (n === 0 || t < s.x[0] || t > s.x[n - 1]) continue;
      const v = interpolate(s.x, s.y, t);
      if (v === null) continue;
      rows.push({ s, v, dy: Math.abs(g.toY(v) - pointerY) });
    }
    let reach = Infinity;
    for (const r of rows) reach = Math.min(reach, distanceToTrace(r.s, hx, pointerY, g));
    if (rows.length === 0 || reach > HOVER_REACH) {
      this.hideTip(true);
      return;
    }
    const ctx = chart.ctx;
    ctx.save();
    ctx.strokeStyle = COLORS.hover;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(Math.round(hx) + 0.5, g.top);
    ctx.lineTo(Math.round(hx) + 0.5, g.bottom);
    ctx.stroke();
    const { shown, more } = tipRows(rows, all);
    if (all) {
      const near = shown[0];
      this.nearestKey = near.s.key ?? null;
      this.nearestDist = near.dy;
      ctx.save();
      ctx.beginPath();
      ctx.rect(g.left, g.top, g.pw, g.ph);
      ctx.clip();
      strokeTraces(ctx, g, [{ ...near.s, muted: false, width: 2.4 }], null, this.ratio);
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
    this.showTip(g, hx, t, shown, more);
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
      sw.style.background = r.s.muted ? COLORS.muted : r.s.color;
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
    if (clearNearest) this.clearNearest();
  }

  clearNearest() {
    this.nearestKey = null;
    this.nearestDist = Infinity;
  }

  /* ---------- markers ---------- */

  markerY(m, g) {
    if (m.key === undefined || m.key === null) return null;
    const s = this.chart.series.find((x) => x.key === m.key);
    if (!s?.x || s.x.length === 0) return null;
    const v = interpolate(s.x, s.y, m.t);
    return v === null ? null : g.toY(v);
  }

  // Where each marker stands in this frame, and its label if it got one.
  placeMarkers(g) {
    const ctx = this.chart.ctx;
    const compact = !!this.chart.options.compact;
    const small = compact || !!this.chart.options.small;
    ctx.font = `600 ${small ? 10.5 : 11.5}px ${FONT}`;
    const placed = [];
    for (const m of this.chart.markers) {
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
    placeLabels(placed, g, (s) => ctx.measureText(s).width);
    return placed;
  }

  paintMarkers(g) {
    const chart = this.chart;
    const ctx = chart.ctx;
    const placed = this.placeMarkers(g);
    this.labels = placed;
    ctx.save();
    ctx.beginPath();
    ctx.rect(g.left, g.top, g.pw, g.ph);
    ctx.clip();
    const drag = chart.gestures.drag;
    const dragged = drag?.kind === "marker" ? drag.marker.id : null;
    for (const p of placed) this.paintMarker(g, p, p.m.id === dragged);
    ctx.restore();
    // A marker whose label found no room shows its text while the pointer is over it.
    const { hover, pointerY } = chart.gestures;
    if (!drag && hover !== null) {
      const hit = chart.gestures.hitMarker(hover, pointerY);
      if (hit && !hit.label) this.paintMarkerPill(g, hit);
    }
  }

  paintMarker(g, p, active) {
    const ctx = this.chart.ctx;
    const color = p.m.color ?? COLORS.marker;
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

  paintMarkerPill(g, hit) {
    const ctx = this.chart.ctx;
    ctx.save();
    ctx.font = `600 11.5px ${FONT}`;
    const w = ctx.measureText(hit.m.text).width + 12;
    const x = Math.min(hit.x + 4, g.right - 2 - w);
    const y = hit.global ? g.top + 2 : Math.max(g.top + 2, hit.y - 27);
    ctx.beginPath();
    ctx.roundRect(x, y, w, 18, 5);
    ctx.fillStyle = hit.m.color ?? COLORS.marker;
    ctx.fill();
    ctx.fillStyle = "#fff";
    ctx.textAlign = "left";
    ctx.textBaseline = "middle";
    ctx.fillText(hit.m.text, x + 6, y + 9);
    ctx.restore();
  }
}
