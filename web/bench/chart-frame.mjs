// Benchmark (not part of make test): one chart frame of 96 channels × 1,000 points, the
// decimated reply of a full recording, in headless Chromium; against the floor of the same
// points drawn as one plain canvas polyline per channel, in the same run.
//   node web/bench/chart-frame.mjs [frames]
import { FakeShell, launchBrowser, startServer } from "../test/harness.mjs";
import { buildChartHarness } from "../test/chart-support.mjs";

const frames = Number(process.argv[2] ?? 80);
const built = await buildChartHarness();
const server = await startServer(built.dir, new FakeShell());
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 800 } })).newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => !!window.harness);
  const result = await page.evaluate(async (frames) => {
    const CHANNELS = 96;
    const POINTS = 1000;
    const host = document.getElementById("host");
    host.style.width = "1200px";
    host.style.height = "600px";
    const series = [];
    for (let c = 0; c < CHANNELS; c++) {
      // One buffer per reply, as the page holds it: views, no copies.
      const buf = new Float64Array(2 * POINTS);
      const x = buf.subarray(0, POINTS);
      const y = buf.subarray(POINTS);
      for (let i = 0; i < POINTS; i++) {
        x[i] = i * 3.6;
        y[i] = 25 + c * 0.05 + Math.sin(i / 40 + c) * 2 + ((i * 7919 + c * 104729) % 97) / 200;
      }
      series.push({ x, y, key: String(c), label: `C${c}`, color: `hsl(${(c * 37) % 360} 70% 45%)`, width: 1 });
    }
    const H = window.harness;
    await H.make({ options: { title: "All Channels", yLabel: "Temperature (°C)", zoomable: true, hoverAll: true } });
    const chart = H.chart();
    chart.setSeries(series, [0, 3600]);
    await H.painted();
    const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
    const median = (a) => {
      const s = [...a].sort((p, q) => p - q);
      return s[Math.floor(s.length / 2)];
    };

    // Each sample forces a rebuild of the trace layer and waits for the pixels.
    const chartTimes = [];
    for (let f = 0; f < frames; f++) {
      await nextFrame();
      chart.layerKey = null;
      chart.fast = false;
      const t0 = performance.now();
      chart.paint();
      chart.ctx.getImageData(0, 0, 1, 1);
      chartTimes.push(performance.now() - t0);
    }

    const plain = document.createElement("canvas");
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    plain.width = chart.canvas.width;
    plain.height = chart.canvas.height;
    plain.style.cssText = "position:absolute;left:0;top:0;width:1200px;height:600px";
    document.body.append(plain);
    const pc = plain.getContext("2d");
    const g = chart.lastGeometry;
    const plainTimes = [];
    for (let f = 0; f < frames; f++) {
      await nextFrame();
      const t0 = performance.now();
      pc.setTransform(1, 0, 0, 1, 0, 0);
      pc.clearRect(0, 0, plain.width, plain.height);
      pc.setTransform(ratio, 0, 0, ratio, 0, 0);
      pc.lineWidth = 1;
      for (const s of series) {
        pc.strokeStyle = s.color;
        pc.beginPath();
        pc.moveTo(g.toX(s.x[0]), g.toY(s.y[0]));
        for (let i = 1; i < POINTS; i++) pc.lineTo(g.toX(s.x[i]), g.toY(s.y[i]));
        pc.stroke();
      }
      pc.getImageData(0, 0, 1, 1);
      plainTimes.push(performance.now() - t0);
    }
    return { chart: median(chartTimes), plain: median(plainTimes), points: CHANNELS * POINTS, ratio, frames };
  }, frames);
  const perPoint = (ms) => ((ms * 1e6) / result.points).toFixed(1);
  console.log(`96 channels x 1000 points, ${result.frames} frames, pixel ratio ${result.ratio}`);
  console.log(`chart frame:     median ${result.chart.toFixed(2)} ms, ${perPoint(result.chart)} ns per point (goal: at most 10 ms)`);
  console.log(`plain polylines: median ${result.plain.toFixed(2)} ms, ${perPoint(result.plain)} ns per point`);
  console.log(`chart / plain:   ${(result.chart / result.plain).toFixed(2)}x (goal: at most 1.5x)`);
} finally {
  await browser.close();
  await server.close();
  await built.remove();
}
