// The traces of a Chart. A frame whose traces changed strokes them straight onto the chart's
// canvas; the frames after it that change only the pointer, the cursor or a marker copy an
// off-screen layer of the canvas's backing size, drawn for them once, and cost no trace
// drawing. When full-resolution drawing makes frames late twice in a row, the layer draws its
// thin traces cheaply (fast mode) until the data shrinks or the size changes.
import { tracePath } from "./math.js";
import { COLORS, THIN } from "./style.js";

// Each trace as one path (tracePath: gaps left open, at most four points a device pixel
// column), clipped to the plot area. `ratio` is the context's device pixels to a CSS pixel;
// `fixedWidth` draws every trace that wide.
export function strokeTraces(ctx, g, list, fixedWidth, ratio) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(g.left, g.top, g.pw, g.ph);
  ctx.clip();
  ctx.lineJoin = "round";
  const kx = g.pw / (g.x1 - g.x0 || 1);
  const ky = g.ph / (g.y1 - g.y0 || 1);
  const columns = Math.ceil(g.pw * ratio);
  const view = { ox: g.left - g.x0 * kx, kx, oy: g.bottom + g.y0 * ky, ky, ratio, columns, x0: g.x0, x1: g.x1 };
  for (const s of list) {
    const { x, y } = s;
    if (!x || !y) continue;
    ctx.strokeStyle = s.muted ? COLORS.muted : (s.color ?? COLORS.marker);
    ctx.lineWidth = fixedWidth ?? s.width ?? 1;
    ctx.setLineDash(s.dash ?? []);
    ctx.beginPath();
    tracePath(ctx, x, y, view);
    ctx.stroke();
  }
  ctx.restore();
}

// Timing a full draw costs two frames more, each a rendering update of the whole page, so a
// chart drawn with every reading times one draw in this many ms, and the one after a late one.
const TIMED_EVERY_MS = 2000;

// How many points the thin traces hold: what fast mode compares against when it began.
function thinPoints(series) {
  let n = 0;
  for (const s of series) if ((s.width ?? 1) <= THIN && s.x) n += s.x.length;
  return n;
}

export class TraceLayer {
  /** @param {import("./chart.js").Chart} chart */
  constructor(chart) {
    this.chart = chart;
    this.canvas = document.createElement("canvas");
    this.ctx = this.canvas.getContext("2d");
    // What the chart's canvas shows and what the layer holds: the data version, sizes, ranges
    // and insets each was drawn for.
    this.shown = null;
    this.key = null;
    this.size = null;
    this.fast = false;
    this.fastCount = 0;
    this.slowFrames = 0;
    this.fullDraws = 0;
    this.plainFrame = null;
    this.lastTimed = -Infinity;
    /** @type {HTMLCanvasElement | undefined} the fast path's low-resolution layer, made on first use */
    this.cheap = undefined;
  }

  /**
   * Puts the traces on the chart's canvas `ctx`, which stands at `ratio` device pixels a CSS
   * pixel. A frame whose traces changed strokes them there at once, as a live chart's every
   * frame does; the frames after it that change only the pointer, the cursor or a marker copy
   * the layer, drawn for them once.
   * @param {CanvasRenderingContext2D} ctx
   * @param {import("./chart.js").ChartGeometry} g
   */
  paint(ctx, g, ratio, bw, bh) {
    const chart = this.chart;
    const p = chart.pad;
    const key = [
      chart.version,
      bw,
      bh,
      ratio,
      g.x0,
      g.x1,
      g.y0,
      g.y1,
      p.left,
      p.right,
      p.top,
      p.bottom,
      !!chart.options.compact,
    ].join("|");
    if (key !== this.shown) {
      const sizeChanged = !this.size || this.size[0] !== bw || this.size[1] !== bh;
      if (this.fast && (thinPoints(chart.series) < 0.6 * this.fastCount || sizeChanged)) this.fast = false;
      this.size = [bw, bh];
      this.shown = key;
      if (!this.fast) {
        const began = performance.now();
        this.strokeTraces(ctx, g, this.order(), null, ratio);
        if (this.slowFrames > 0 || began - this.lastTimed >= TIMED_EVERY_MS) this.measure(began);
        return;
      }
    }
    if (key !== this.key) this.update(g, ratio, bw, bh, key);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.canvas, 0, 0);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }

  // The muted traces first, so that the others stand over them.
  order() {
    const series = this.chart.series;
    return [...series.filter((s) => s.muted), ...series.filter((s) => !s.muted)];
  }

  /**
   * Draws the layer again for the frame `key`: every trace at full resolution, or in fast
   * mode the thin ones cheaply.
   * @param {import("./chart.js").ChartGeometry} g
   */
  update(g, ratio, bw, bh, key) {
    this.key = key;
    const lc = this.ctx;
    if (this.canvas.width !== bw || this.canvas.height !== bh) {
      this.canvas.width = bw;
      this.canvas.height = bh;
    } else {
      lc.setTransform(1, 0, 0, 1, 0, 0);
      lc.clearRect(0, 0, bw, bh);
    }
    const order = this.order();
    if (!this.fast) {
      lc.setTransform(ratio, 0, 0, ratio, 0, 0);
      this.strokeTraces(lc, g, order, null, ratio);
      return;
    }
    // Fast: thin traces at CSS-pixel resolution with 1-pixel lines, stretched onto the layer.
    const scale = Math.min(ratio, 1);
    this.cheap ??= document.createElement("canvas");
    const cheap = this.cheap;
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
    this.strokeTraces(
      cc,
      g,
      order.filter((s) => (s.width ?? 1) <= THIN),
      1 / scale,
      scale,
    );
    lc.setTransform(1, 0, 0, 1, 0, 0);
    lc.imageSmoothingEnabled = true;
    lc.imageSmoothingQuality = "low";
    lc.drawImage(cheap, 0, 0, bw, bh);
    lc.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.strokeTraces(
      lc,
      g,
      order.filter((s) => (s.width ?? 1) > THIN),
      null,
      ratio,
    );
  }

  // A method, so that a test can stand in a slow machine's drawing.
  strokeTraces(ctx, g, list, fixedWidth, ratio) {
    strokeTraces(ctx, g, list, fixedWidth, ratio);
  }

  // Two frames after a full-resolution draw: when the first came much later than an
  // undisturbed frame takes, the draw was slow; twice in a row switches to fast mode.
  measure(began) {
    const number = ++this.fullDraws;
    this.lastTimed = began;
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
          this.fastCount = thinPoints(this.chart.series);
          this.slowFrames = 0;
          this.shown = null;
          this.key = null;
          this.chart.draw();
        }
      });
    });
  }
}
