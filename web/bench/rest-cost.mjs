// Benchmark (make bench, not part of make test): what the real program costs at rest, in the
// release build under Xvfb with software rendering. For each state the program is driven to
// (through WebDriver, as a person would click, the pointer then resting on the status bar),
// the CPU time of its main process, its web processes and its other helpers is read from
// /proc/<pid>/stat at the start and the end of a quiet window and printed as a percentage of
// one core, beside a bare WebKitGTK window showing a static page, measured on a display of its
// own in the same run.
//   node web/bench/rest-cost.mjs
// Environment:
//   KORVI_PROGRAM       the program (default: build/release/korvi-telemetry/korvi-telemetry)
//   KORVI_BARE_WEBVIEW  the bare window (default: build/release/korvi-telemetry/korvi-bare-webview)
//   KORVI_REST_SECONDS  the length of each sampled window (default 30)
//   KORVI_REST_LATER    the later minute of the long recording (default 10; 0 leaves it out)
//   KORVI_REST_THREADS  1: also the busiest threads of the web process in each window
//   KORVI_REST_ENV      JSON object of variables added to the program's environment, to compare
//                       the engine's rendering settings ('{"WEBKIT_SKIA_ENABLE_CPU_RENDERING":"1"}')
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
process.env.KORVI_PROGRAM ??= join(root, "build/release/korvi-telemetry/korvi-telemetry");
process.env.KORVI_ARTIFACTS ??= join(root, "build/release/bench-artifacts");
const bare = process.env.KORVI_BARE_WEBVIEW ?? join(root, "build/release/korvi-telemetry/korvi-bare-webview");
const seconds = Number(process.env.KORVI_REST_SECONDS ?? 30);
const laterMinute = Number(process.env.KORVI_REST_LATER ?? 10);
const showThreads = process.env.KORVI_REST_THREADS === "1";
const programEnv = JSON.parse(process.env.KORVI_REST_ENV ?? "{}");
// The harness reads KORVI_PROGRAM when it is loaded.
const { mapSettled, startDisplay, startProgram } = await import("../test/webkit-harness.mjs");
const { waitForStartPage } = await import("../test/webkit-support.mjs");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Linux's clock ticks per second in /proc/<pid>/stat.
const TICKS = 100;
// What a state settles for before its window opens: the last transition, a fetch in flight.
const SETTLE_MS = 5000;

function statFields(path) {
  try {
    const text = readFileSync(path, "utf8");
    return {
      comm: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")),
      f: text.slice(text.lastIndexOf(")") + 2).split(" "),
    };
  } catch {
    return null;
  }
}

// utime + stime of a process (all its threads), in ticks; 0 once it is gone.
function ticksOf(pid) {
  const s = statFields(`/proc/${pid}/stat`);
  return s ? Number(s.f[11]) + Number(s.f[12]) : 0;
}

function threadTicks(pid) {
  const out = new Map();
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tasks) {
    const s = statFields(`/proc/${pid}/task/${tid}/stat`);
    if (s) out.set(tid, { comm: s.comm, ticks: Number(s.f[11]) + Number(s.f[12]) });
  }
  return out;
}

function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
}

// The processes of a program by role: its own, its web processes and its other helpers.
function rolesOf(mainPid) {
  const web = [];
  const other = [];
  for (const c of childrenOf(mainPid)) (exeOf(c).endsWith("/WebKitWebProcess") ? web : other).push(c);
  return { main: [mainPid], web, other };
}

// Each role's use over `ms`, in percent of one core, and the web process's busiest threads.
async function sample(mainPid, ms) {
  const roles = rolesOf(mainPid);
  const at = (list) => list.reduce((n, pid) => n + ticksOf(pid), 0);
  const before = Object.fromEntries(Object.entries(roles).map(([k, v]) => [k, at(v)]));
  const threadsBefore = roles.web.map(threadTicks);
  const t0 = performance.now();
  await sleep(ms);
  const wall = (performance.now() - t0) / 1000;
  const pct = (k) => (100 * (at(roles[k]) - before[k])) / TICKS / wall;
  const threads = [];
  roles.web.forEach((pid, i) => {
    for (const [tid, now] of threadTicks(pid)) {
      const was = threadsBefore[i].get(tid)?.ticks ?? 0;
      threads.push({ comm: now.comm, pct: (100 * (now.ticks - was)) / TICKS / wall });
    }
  });
  threads.sort((a, b) => b.pct - a.pct);
  return { main: pct("main"), web: pct("web"), other: pct("other"), threads, webCount: roles.web.length };
}

// The bare window on a display of its own, sampled once it has loaded and settled.
async function sampleBare() {
  const shown = await startDisplay();
  const child = spawn(bare, ["--line"], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: shown.display,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      DBUS_SESSION_BUS_ADDRESS: shown.busAddress,
      HOME: process.env.KORVI_ARTIFACTS,
    },
    stdio: ["ignore", "pipe", "ignore"],
  });
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the bare window did not load within 60 s")), 60000);
      child.on("error", reject);
      child.stdout.on("data", (d) => {
        if (String(d).includes("loaded")) {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    await sleep(SETTLE_MS);
    return await sample(child.pid, seconds * 1000);
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    await shown.close();
  }
}

// The live plot of `n` channels drawn, with every channel's row in the side panel.
function liveDrawn(n) {
  return (
    !document.body.classList.contains("at-home") &&
    document.querySelectorAll(".side .ch").length >= n &&
    !!document.querySelector(".unified-chart canvas")
  );
}

// A state at rest has no pointer over the page's parts: a click leaves the pointer where it
// was (over the plot, whose tooltip would follow every reading), so it goes to the end of the
// status bar, which shows its text and nothing else.
async function restPointer(p) {
  const at = await p.run(() => {
    const r = document.querySelector(".statusbar").getBoundingClientRect();
    return { x: r.right - 8, y: (r.top + r.bottom) / 2 };
  });
  await p.moveTo(at.x, at.y);
}

async function startLive(p, n) {
  await waitForStartPage(p, 90000);
  await p.click(".home .welcome .btn-accent");
  await p.waitFor(liveDrawn, `the live plot of ${n} channels`, 90000, n);
  await p.waitFor(mapSettled, "the reader map settled", 90000).catch(() => {});
  await restPointer(p);
}

async function foldMap(p, folded) {
  const now = await p.run(() => document.querySelector(".reader-map")?.classList.contains("collapsed") ?? false);
  if (now !== folded) await p.click(".reader-map .chev");
  await p.waitFor(
    (want) => document.querySelector(".reader-map")?.classList.contains("collapsed") === want,
    "the map folded or unfolded",
    10000,
    folded,
  );
  await restPointer(p);
}

const rows = [];
async function measure(p, label, goal) {
  await sleep(SETTLE_MS);
  const pid = await p.programPid();
  const r = await sample(pid, seconds * 1000);
  rows.push({ label, r, goal: goal?.(r) ?? null });
  console.error(`  ${label}: web ${r.web.toFixed(1)} %, main ${r.main.toFixed(1)} %`);
  return r;
}

const mainGoal = (r) => ({ text: "main ≤ 2 %", met: r.main <= 2 });
const webGoal = (limit) => (r) => ({ text: `web ≤ ${limit} %`, met: r.web <= limit });
const both =
  (...goals) =>
  (r) => {
    const all = goals.map((g) => g(r));
    return { text: all.map((g) => g.text).join(", "), met: all.every((g) => g.met) };
  };

console.error(`Sampling each state for ${seconds} s (KORVI_REST_SECONDS); the later minute is ${laterMinute}.`);
console.error("  bare WebKitGTK window with a static page…");
const bareUse = await sampleBare();

for (const n of [4, 96]) {
  const p = await startProgram({ name: `rest-${n}`, sim: n, env: programEnv });
  try {
    if (n === 4) {
      await waitForStartPage(p, 90000);
      await measure(p, "start page, idle");
    }
    await startLive(p, n);
    await measure(p, `${n} channels, live plot`, n === 4 ? webGoal(5) : both(webGoal(15), mainGoal));
    await foldMap(p, true);
    await measure(p, `${n} channels, reader map folded`, n === 96 ? mainGoal : null);
    if (n === 96) {
      await foldMap(p, false);
      await p.click(".graph-bar .segmented .seg:nth-child(2)");
      await p.waitFor(() => document.querySelectorAll(".array .cell canvas").length >= 96, "the Array view", 60000);
      await p.waitFor(mapSettled, "the 3-D map settled", 60000).catch(() => {});
      await restPointer(p);
      await measure(p, "96 channels, Array view + 3-D map", both(webGoal(25), mainGoal));
    }
  } finally {
    await p.close();
  }
}

let early = null;
let later = null;
if (laterMinute > 1) {
  const p = await startProgram({ name: "rest-long", sim: 96, env: programEnv });
  try {
    await startLive(p, 96);
    const began = performance.now();
    const at = async (minute) => {
      const wait = began + minute * 60_000 - performance.now();
      if (wait > 0) await sleep(wait);
      const pid = await p.programPid();
      const r = await sample(pid, seconds * 1000);
      console.error(`  minute ${minute}: web ${r.web.toFixed(1)} %, main ${r.main.toFixed(1)} %`);
      return r;
    };
    early = await at(1);
    rows.push({ label: "96 channels, recording minute 1", r: early, goal: mainGoal(early) });
    later = await at(laterMinute);
    const total = (r) => r.web + r.main + r.other;
    rows.push({
      label: `96 channels, recording minute ${laterMinute}`,
      r: later,
      goal: {
        text: `≤ 1.2× minute 1 (${(total(later) / total(early)).toFixed(2)}×)`,
        met: total(later) <= 1.2 * total(early),
      },
    });
  } finally {
    await p.close();
  }
}

const pct = (v) => `${v.toFixed(1)} %`.padStart(8);
const width = Math.max(...rows.map((r) => r.label.length), 10);
console.log(`Cost at rest, % of one core over ${seconds} s (software rendering under Xvfb)`);
console.log(`${"state".padEnd(width)}      web     main   others   goal`);
// A window whose web process was not found says so rather than showing a use of none.
const bareWeb = bareUse.webCount ? pct(bareUse.web) : "no web process".padStart(8);
console.log(
  `${"bare WebKitGTK window, static page".padEnd(width)} ${bareWeb} ${pct(bareUse.main)} ${pct(bareUse.other)}`,
);
for (const { label, r, goal } of rows) {
  const g = goal ? `${goal.text}: ${goal.met ? "met" : "NOT MET"}` : "";
  console.log(`${label.padEnd(width)} ${pct(r.web)} ${pct(r.main)} ${pct(r.other)}   ${g}`);
  if (showThreads) {
    const busy = r.threads.slice(0, 6).map((t) => `${t.comm} ${t.pct.toFixed(1)}`);
    console.log(`${"".padEnd(width)}   web threads: ${busy.join(", ")}`);
  }
}
