// Pure helpers of the page: names, formats, the series decoder and gate, UI state, the project list cache.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  clampTarget,
  csvFileName,
  isStaff,
  previewPieces,
  projectMatches,
  projectMeta,
  readerButtonState,
  relativeTime,
  saveButtonLabels,
  sizeText,
  syncState,
  windowTitle,
  promptSaveChoice,
  saveAnswer,
  defaultSaveName,
  initialOf,
} from "../src/format.js";
import {
  createSeriesGate,
  createHeldSeries,
  decodeSeriesBytes,
  fetchProjectList,
  pointsForWidth,
  projectCache,
  resetProjectCache,
} from "../src/bridge.js";
import { UiState, reviewAsLive } from "../src/ui-state.js";

const f64 = (...values) => new Float64Array(values).buffer;

test("csvFileName", () => {
  for (const [input, want] of [
    ["///", "-.csv"],
    ["", "KORVI Vovuduviv.csv"],
    ["   ", "KORVI Vovuduviv.csv"],
    [null, "KORVI Vovuduviv.csv"],
    ["a:b", "a-b.csv"],
    ["two  spaces", "two spaces.csv"],
    ['x*?"<>|y', "x-y.csv"],
    ["  tab\tand\nline  ", "tab and line.csv"],
    ["C:\\data\\run", "C-data-run.csv"],
  ]) {
    assert.equal(csvFileName(input), want, JSON.stringify(input));
  }
});

test("window title", () => {
  const rec = (o) => ({ recording: { has_data: false, save_path: null, ...o }, cloud: {}, review: null });
  assert.equal(windowTitle(rec({})), "KORVI Vovuduviv");
  assert.equal(windowTitle(rec({ has_data: true })), "KORVI Vovuduviv — Untitled Trace");
  assert.equal(windowTitle(rec({ save_path: "C:\\x\\run.csv" })), "KORVI Vovuduviv — run.csv");
  assert.equal(windowTitle(rec({ save_path: "/home/u/a.csv" })), "KORVI Vovuduviv — a.csv");
  assert.equal(
    windowTitle({ ...rec({ save_path: "/a.csv" }), cloud: { project: "Cloudy" } }),
    "KORVI Vovuduviv — Cloudy",
  );
  assert.equal(
    windowTitle({ ...rec({}), cloud: { project: "Cloudy" }, review: { name: "Old run" } }),
    "KORVI Vovuduviv — Old run",
  );
});

test("save button labels and titles", () => {
  const v = (recording, cloud) => ({
    recording: { save_path: null, ...recording },
    cloud: { recording: null, account: null, ...cloud },
  });
  const both = saveButtonLabels(v({ save_path: "/d/x.csv" }, { recording: "P" }));
  assert.deepEqual([both.full, both.short, both.streaming], ["Streaming to Cloud/CSV", "Streaming", true]);
  assert.equal(
    both.title,
    "Saved to your KORVI account as “P” and to /d/x.csv as it comes in. Click to save it elsewhere.",
  );
  const c = saveButtonLabels(v({}, { recording: "P" }));
  assert.equal(c.full, "Streaming to Cloud");
  assert.equal(c.title, "Saved to your KORVI account as “P” as it comes in. Click to save it to a CSV file too.");
  const l = saveButtonLabels(v({ save_path: "/d/x.csv" }, {}));
  assert.equal(l.full, "Streaming to CSV");
  assert.equal(l.title, "Saved to /d/x.csv as it comes in. Click to save it online too.");
  assert.deepEqual(saveButtonLabels(v({}, {})), {
    full: "Save",
    short: "Save",
    title: "Save data to a CSV file (Ctrl+S)",
    streaming: false,
  });
  assert.equal(saveButtonLabels(v({}, { account: { uid: "u" } })).title, "Save online or to a CSV file (Ctrl+S)");
});

test("reader button states", () => {
  const cases = [
    [
      { toolbar: { reader: "ready" }, reader: { name: "R1" } },
      "R1",
      "The readers found, Scan again and Disconnect",
      false,
    ],
    [
      { toolbar: { reader: "connecting" }, discovered: [{ name: "D", current: true }], reader: { name: "R1" } },
      "Connecting to D…",
      "Scan again, or Disconnect",
      true,
    ],
    [
      { toolbar: { reader: "reconnecting" }, reader: { name: "R1" } },
      "Reconnecting to R1…",
      "Scan again, or Disconnect",
      true,
    ],
    [{ toolbar: { reader: "connecting" } }, "Connecting to the reader…", "Scan again, or Disconnect", true],
    [{ toolbar: { reader: "idle" } }, "Connect a reader", "Look for a reader over USB and Bluetooth now", false],
    [
      { toolbar: { reader: "searching" } },
      "Searching for reader…",
      "Looking over USB and Bluetooth. Click to search again now.",
      true,
    ],
  ];
  for (const [view, label, title, spinner] of cases) {
    const s = readerButtonState(view);
    assert.deepEqual([s.label, s.title, s.spinner], [label, title, spinner], view.toolbar.reader);
  }
});

test("sizes, relative times and the meta line", () => {
  assert.equal(sizeText(999_999), "1000 KB");
  assert.equal(sizeText(1_000_000), "1.0 MB");
  assert.equal(sizeText(400), "1 KB");
  assert.equal(sizeText(null), "");
  const now = 1_000_000_000_000;
  for (const [s, want] of [
    [89, "just now"],
    [90, "2 min ago"],
    [5399, "90 min ago"],
    [5400, "2 h ago"],
    [129_600, "2 days ago"],
    [-50, "just now"],
  ]) {
    assert.equal(relativeTime(now - s * 1000, now), want, String(s));
  }
  const p = { reader: "KORVI-24", started_at: null, bytes: 2_500_000, quiet: true, updated_at: now - 120_000 };
  assert.equal(projectMeta(p, now), "KORVI-24 · 2.5 MB · last heard 2 min ago");
  assert.equal(projectMeta({ reader: null, started_at: null, bytes: null, quiet: false }, now), "");
});

test("project search needs every word, in any order and case", () => {
  const p = { name: "Heat Run", description: "Second batch", reader: "KORVI-96" };
  const meta = "KORVI-96 · 3 Dec 2026, 10:00";
  assert.ok(projectMatches(p, "batch heat", meta));
  assert.ok(projectMatches(p, "  korvi-96   DEC ", meta));
  assert.ok(!projectMatches(p, "heat cold", meta));
  assert.ok(projectMatches(p, "", meta));
});

test("preview pieces", () => {
  assert.deepEqual(previewPieces("A"), [[[100, 61]]]);
  assert.deepEqual(previewPieces("_A~AA").length, 2);
  const [first, second] = previewPieces("A_~_A");
  assert.deepEqual(first, [
    [0, 61],
    [50, 3],
  ]);
  assert.deepEqual(second, [
    [150, 3],
    [200, 61],
  ]);
  assert.deepEqual(previewPieces("~~~"), []);
  assert.deepEqual(previewPieces(""), []);
});

test("staff test, sync dot and initial", () => {
  assert.ok(isStaff("  Ann@ULMORA.example ", "ulmora.example"));
  assert.ok(!isStaff("ann@notulmora.example", "ulmora.example"));
  assert.ok(!isStaff(null, "ulmora.example"));
  assert.deepEqual(syncState({ pending: 0, error: null }), { text: "Up to date", dot: "synced" });
  assert.deepEqual(syncState({ pending: 0, error: "x" }), { text: "Not connected", dot: "offline" });
  assert.deepEqual(syncState({ pending: 3, error: null }), { text: "Uploading (3 to go)…", dot: "sending" });
  assert.deepEqual(syncState({ pending: 2, error: "offline" }), {
    text: "2 waiting to upload: offline",
    dot: "offline",
  });
  assert.equal(initialOf("  émile "), "É");
  assert.equal(initialOf("   "), "?");
});

test("save targets of a prompt and the answers they make", () => {
  assert.deepEqual(promptSaveChoice({ save_to: { type: "online" } }, { recording: null, suggested_name: "S" }), {
    online: "S",
  });
  assert.deepEqual(promptSaveChoice({ save_to: { type: "online" } }, { recording: "R", suggested_name: "S" }), {
    online: "R",
  });
  assert.deepEqual(promptSaveChoice({ save_to: { type: "file", path: "/x.csv" } }, {}), { path: "/x.csv" });
  assert.equal(promptSaveChoice({ save_to: { type: "ask" } }, {}), null);
  assert.deepEqual(saveAnswer({ path: "/x.csv" }), { type: "save", path: "/x.csv" });
  assert.deepEqual(saveAnswer({ online: "N" }), { type: "save_online", name: "N" });
  assert.equal(defaultSaveName({ save_path: "/d/Run.CSV" }, { recording: null, suggested_name: "S" }), "Run");
  assert.equal(defaultSaveName({ save_path: null }, { recording: null, suggested_name: "S" }), "S");
});

test("experiment temperature: 0 °C is an answer, not a missing one", () => {
  const r = { temp_min: -10, temp_max: 95 };
  assert.equal(clampTarget(0, r, 25), 0);
  assert.equal(clampTarget(NaN, r, 25), 25);
  assert.equal(clampTarget(120, r, 25), 95);
  assert.equal(clampTarget(-40, r, 25), -10);
  assert.equal(clampTarget(0, { temp_min: 4, temp_max: 95 }, 25), 4);
});

test("series decoding", () => {
  assert.equal(decodeSeriesBytes(new ArrayBuffer(0)).size, 0);
  const one = decodeSeriesBytes(f64(3, 0));
  assert.equal(one.get(3).x.length, 0);
  assert.equal(one.get(3).y.length, 0);
  const buf = f64(1, 2, 10, 11, 20.5, NaN, 7, 1, 5, 6);
  const map = decodeSeriesBytes(buf);
  assert.deepEqual([...map.keys()], [1, 7]);
  assert.deepEqual([...map.get(1).x], [10, 11]);
  assert.deepEqual([...map.get(1).y].map(String), ["20.5", "NaN"]);
  assert.equal(map.get(1).x.buffer, buf, "views share the reply's buffer");
  assert.deepEqual([...map.get(7).y], [6]);
  // The later of two records for one id counts.
  assert.deepEqual([...decodeSeriesBytes(f64(1, 1, 0, 5, 1, 1, 0, 9)).get(1).y], [9]);
  // −(n + 1): n points that follow what the query said was held.
  const following = decodeSeriesBytes(f64(4, -3, 8, 9, 28, 29, 5, -1, 6, 1, 3, 23));
  assert.deepEqual([...following.get(4).x], [8, 9]);
  assert.equal(following.get(4).following, true);
  assert.equal(following.get(5).x.length, 0);
  assert.equal(following.get(5).following, true);
  assert.equal(following.get(6).following, undefined);
});

// The program's side of the series call, as it answers what the page holds: a channel's whole
// answer is every sample while it has no more than `points` (else every other one, standing in
// for the thinning), and a channel whose held samples are its first ones gets only the rest.
function seriesProgram(channels) {
  const program = { channels, queries: [] };
  program.call = async (query) => {
    program.queries.push(structuredClone(query));
    const out = [];
    query.channels.forEach((id, at) => {
      const c = program.channels.get(id);
      if (!c) return;
      const n = c.x.length;
      const held = query.held?.[at];
      const plain = !query.range && !(query.average_seconds > 0) && n <= query.points;
      if (held && plain && held[0] <= n && (held[0] === 0 || c.x[held[0] - 1] === held[1])) {
        const from = held[0];
        out.push(id, -(n - from + 1), ...c.x.slice(from), ...c.y.slice(from));
        return;
      }
      const keep = (_, i) => n <= query.points || i % 2 === 0;
      const x = c.x.filter(keep);
      out.push(id, x.length, ...x, ...c.y.filter(keep));
    });
    return new Float64Array(out).buffer;
  };
  return program;
}

test("held series: each call carries only the new samples, and the page gets the whole series", async () => {
  const grow = (c, to) => {
    for (let t = c.x.length; t < to; t++) {
      c.x.push(t + 0.25);
      c.y.push(20 + t / 10);
    }
  };
  const a = { x: [], y: [] };
  const b = { x: [], y: [] };
  grow(a, 5);
  grow(b, 3);
  const program = seriesProgram(
    new Map([
      [1, a],
      [2, b],
    ]),
  );
  const request = createHeldSeries({ call: program.call });
  const query = { channels: [1, 2], range: null, points: 8, average_seconds: 0, review: false };
  const whole = (reply, id) => [[...reply.get(id).x], [...reply.get(id).y]];

  const first = await request(query);
  assert.deepEqual(
    program.queries[0].held,
    [
      [0, 0],
      [0, 0],
    ],
    "nothing held yet",
  );
  assert.deepEqual(whole(first, 1), [a.x, a.y]);
  const handedOut = [...first.get(1).x];
  grow(a, 7);
  const second = await request(query);
  assert.deepEqual(program.queries[1].held, [
    [5, 4.25],
    [3, 2.25],
  ]);
  assert.deepEqual(whole(second, 1), [a.x, a.y]);
  assert.deepEqual(whole(second, 2), [b.x, b.y], "nothing new: what is held");
  assert.deepEqual([...first.get(1).x], handedOut, "what was handed out stays as it was");

  // Past `points` the whole answer comes thinned, and nothing is held of it.
  grow(a, 10);
  assert.deepEqual(
    [...(await request(query)).get(1).x],
    a.x.filter((_, i) => i % 2 === 0),
  );
  await request(query);
  assert.deepEqual(program.queries.at(-1).held[0], [0, 0]);

  // A cleared recording: the held samples are not its first ones any more.
  program.channels.set(2, { x: [0.5, 1.5], y: [30, 31] });
  assert.deepEqual(whole(await request(query), 2), [
    [0.5, 1.5],
    [30, 31],
  ]);
  grow(program.channels.get(2), 4);
  assert.deepEqual(whole(await request(query), 2), [
    [0.5, 1.5, 2.25, 3.25],
    [30, 31, 20.2, 20.3],
  ]);

  // A window or smoothing asks for the whole answer; the review holds apart from the live.
  await request({ ...query, range: [0, 3] });
  await request({ ...query, average_seconds: 2 });
  assert.equal(program.queries.at(-2).held, undefined);
  assert.equal(program.queries.at(-1).held, undefined);
  await request({ ...query, review: true });
  assert.deepEqual(program.queries.at(-1).held, [
    [0, 0],
    [0, 0],
  ]);
});

test("held series: a View that brings one reading a channel is followed without a call", async () => {
  const samples = (n, from = 0) => ({
    x: Array.from({ length: n }, (_, t) => from + t + 0.25),
    y: Array.from({ length: n }, (_, t) => 20 + t / 10),
  });
  const push = (c, t, v) => {
    c.x.push(t);
    c.y.push(v);
  };
  const channelView = (id, c) => ({ id, points: c.x.length, latest_time: c.x.at(-1), temperature: c.y.at(-1) });
  const query = { channels: [1, 2], range: null, points: 8, average_seconds: 0, review: false };
  const points = (reply, id) => [[...reply.get(id).x], [...reply.get(id).y]];

  // A page that has held both channels once, and the View it shows.
  const start = async () => {
    const program = seriesProgram(
      new Map([
        [1, samples(5)],
        [2, samples(3)],
      ]),
    );
    let view = null;
    const request = createHeldSeries({ call: program.call, live: () => view });
    const show = (change = {}) => {
      view = {
        recording: { clear_count: 0 },
        channels: [...program.channels].map(([id, c]) => channelView(id, c)),
        ...change,
      };
    };
    show();
    await request(query);
    return { program, request, show, at: () => program.queries.length };
  };

  {
    const { program, request, show, at } = await start();
    const calls = at();
    push(program.channels.get(1), 5.25, 21);
    show();
    const reply = await request(query);
    assert.equal(at(), calls, "one new reading: no call");
    assert.deepEqual(points(reply, 1), [program.channels.get(1).x, program.channels.get(1).y]);
    assert.deepEqual(points(reply, 2), [program.channels.get(2).x, program.channels.get(2).y]);
    push(program.channels.get(2), 3.25, 22);
    show();
    assert.deepEqual(points(await request(query), 2), [program.channels.get(2).x, program.channels.get(2).y]);
    assert.equal(at(), calls, "nor for the next");
    // What the follow-up call says is held is what was followed.
    push(program.channels.get(1), 6.25, 21.5);
    push(program.channels.get(1), 7.25, 21.75);
    show();
    await request(query);
    assert.deepEqual(program.queries.at(-1).held, [
      [6, 5.25],
      [4, 3.25],
    ]);
  }

  // Where the View does not say for sure what the call would bring, the page calls, and gets
  // what the program has.
  const cases = [
    [
      "two new readings",
      (p) => {
        push(p.get(1), 5.25, 21);
        push(p.get(1), 6.25, 22);
      },
      {},
    ],
    ["a reading no later than the last held", (p) => push(p.get(1), 4.25, 21), {}],
    ["more samples than points", (p) => push(p.get(1), 5.25, 21), {}, { points: 5 }],
    ["a reading without a value", (p) => push(p.get(1), 5.25, 21), { temperature: null }],
    ["a View without the reading's time", (p) => push(p.get(1), 5.25, 21), { latest_time: undefined }],
    ["a channel the View lacks", () => {}, { drop: true }],
  ];
  for (const [name, change, channel, asked = {}] of cases) {
    const { program, request, show, at } = await start();
    const calls = at();
    change(program.channels);
    show();
    const { drop, ...fields } = channel;
    const one = { ...channelView(1, program.channels.get(1)), ...fields };
    show({
      channels: drop ? [channelView(2, program.channels.get(2))] : [one, channelView(2, program.channels.get(2))],
    });
    const q = { ...query, ...asked };
    const reply = await request(q);
    assert.equal(at(), calls + 1, name);
    const c = program.channels.get(1);
    const keep = (_, i) => c.x.length <= q.points || i % 2 === 0;
    assert.deepEqual(points(reply, 1), [c.x.filter(keep), c.y.filter(keep)], name);
  }

  // A recording cleared and recorded again, by a View that counts one more reading of a later
  // time: the page asks, of that channel too when it was not asked for since the clear.
  {
    const { program, request, show, at } = await start();
    const calls = at();
    program.channels.set(1, samples(6, 10));
    program.channels.set(2, samples(4, 10));
    show({ recording: { clear_count: 1 } });
    assert.deepEqual(points(await request({ ...query, channels: [1] }), 1), [
      program.channels.get(1).x,
      program.channels.get(1).y,
    ]);
    assert.equal(at(), calls + 1, "cleared: asked");
    await request({ ...query, channels: [1] });
    assert.deepEqual(points(await request(query), 2), [program.channels.get(2).x, program.channels.get(2).y]);
    assert.equal(at(), calls + 3, "a channel held from before the clear: asked");
  }

  // A window, smoothing or a review are always asked for.
  {
    const { program, request, at } = await start();
    push(program.channels.get(1), 5.25, 21);
    for (const q of [{ range: [0, 9] }, { average_seconds: 2 }, { review: true }]) {
      const calls = at();
      await request({ ...query, ...q });
      assert.equal(at(), calls + 1, JSON.stringify(q));
    }
  }
});

test("series decoding refuses broken replies", () => {
  for (const [name, buf] of [
    ["not whole values", new ArrayBuffer(12)],
    ["count runs past the end", f64(1, 3, 0, 1, 2)],
    ["header cut short", f64(1, 0, 2)],
    ["following count runs past the end", f64(1, -3, 0)],
    ["fractional following count", f64(1, -1.5, 0)],
    ["fractional count", f64(1, 0.5, 0)],
    ["NaN count", f64(1, NaN)],
    ["huge count", f64(1, 1e300)],
  ]) {
    assert.throws(() => decodeSeriesBytes(buf), Error, name);
  }
});

test("points per channel follow the plot width", () => {
  assert.equal(pointsForWidth(20), 64);
  assert.equal(pointsForWidth(1500), 2048);
  assert.equal(pointsForWidth(500), 1000);
  assert.equal(pointsForWidth(NaN), 64);
});

// A gate over a fake clock and timers, with requests answered by hand.
function gateFixture({ key = () => null } = {}) {
  let t = 0;
  const timers = [];
  const calls = [];
  const gate = createSeriesGate({
    request: (q) => new Promise((resolve, reject) => calls.push({ q, resolve, reject })),
    reviewKey: key,
    now: () => t,
    setTimer: (fn, ms) => timers.push({ at: t + ms, fn }),
  });
  const advance = async (ms) => {
    t += ms;
    for (;;) {
      const due = timers.filter((x) => x.at <= t).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers.splice(timers.indexOf(due), 1);
      due.fn();
    }
    await flush();
  };
  return { gate, calls, advance, timers, now: () => t };
}
const flush = () => new Promise((r) => setImmediate(r));

test("series gate: ten triggers within 250 ms of a reply make exactly one further call, 250 ms after it", async () => {
  const { gate, calls, advance, timers } = gateFixture();
  const first = gate.trigger({ n: 0 });
  await flush();
  assert.equal(calls.length, 1);
  calls[0].resolve(new Map([[1, {}]]));
  assert.equal((await first).size, 1);
  const later = [];
  for (let i = 1; i <= 10; i++) {
    await advance(20);
    later.push(gate.trigger({ n: i }));
  }
  assert.equal(calls.length, 1);
  assert.equal(timers.length, 1);
  assert.equal(timers[0].at, 250);
  await advance(50);
  assert.equal(calls.length, 2, "the follow-up goes out 250 ms after the reply");
  assert.deepEqual(calls[1].q, { n: 10 }, "with the latest query");
  calls[1].resolve(new Map());
  await flush();
  const results = await Promise.all(later);
  assert.deepEqual(results.slice(0, 9), Array(9).fill(null));
  assert.ok(results[9] instanceof Map);
  await advance(1000);
  assert.equal(calls.length, 2, "nothing more without a trigger");
});

test("series gate: a trigger while a call is in flight asks once more after it", async () => {
  const { gate, calls, advance } = gateFixture();
  gate.trigger({ n: 1 });
  await flush();
  gate.trigger({ n: 2 });
  gate.trigger({ n: 3 });
  await flush();
  assert.equal(calls.length, 1);
  calls[0].resolve(new Map());
  await flush();
  await advance(249);
  assert.equal(calls.length, 1);
  await advance(1);
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1].q, { n: 3 });
});

test("series gate: a failed call clears the in-flight mark", async () => {
  const { gate, calls, advance } = gateFixture();
  const p = gate.trigger({ n: 1 });
  await flush();
  calls[0].reject("channel closed");
  assert.equal(await p, null);
  assert.equal(gate.inFlight, false);
  gate.trigger({ n: 2 });
  await advance(250);
  assert.equal(calls.length, 2);
});

test("series gate: a decoding error clears the in-flight mark too", async () => {
  const gate = createSeriesGate({
    request: async () => decodeSeriesBytes(new ArrayBuffer(3)),
    now: () => 0,
    setTimer: () => {},
  });
  assert.equal(await gate.trigger({}), null);
  assert.equal(gate.inFlight, false);
});

test("series gate: a reply for another review is dropped and asked again", async () => {
  let key = null;
  const { gate, calls, advance } = gateFixture({ key: () => key });
  const live = gate.trigger(() => ({ review: key !== null }));
  await flush();
  key = 5;
  calls[0].resolve(new Map([[1, {}]]));
  assert.equal(await live, null);
  await advance(250);
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1].q, { review: true });
});

test("series gate: nothing shown, nothing asked", async () => {
  const { gate, calls } = gateFixture();
  assert.equal(await gate.trigger(() => null), null);
  assert.equal(calls.length, 0);
  assert.equal(gate.inFlight, false);
});

test("reviewAsLive maps a review onto the live shape", () => {
  const live = {
    link: { phase: "connected", transport: "usb" },
    reader: { name: "live" },
    channels: [1],
    annotations: [1],
    candidates: ["x"],
    brightness_searches: [{ id: 1 }],
    recording: { paused: false, has_data: false, unsaved: false, extent: null, data_rev: 3, save_path: "/p" },
    temp_control: { enabled: true, target: 30, block_temperature: 29 },
    status: "S",
    review: null,
  };
  assert.equal(reviewAsLive(live), live);
  const review = { key: 9, reader: { name: "old" }, channels: [2], annotations: [], extent: [0, 5], unsaved: true };
  const shown = reviewAsLive({ ...live, review });
  assert.deepEqual(shown.link, { phase: "disconnected", transport: null });
  assert.deepEqual(shown.reader, { name: "old" });
  assert.deepEqual([shown.candidates, shown.brightness_searches], [[], []]);
  assert.deepEqual(shown.recording, {
    paused: true,
    has_data: true,
    unsaved: true,
    extent: [0, 5],
    data_rev: 9,
    save_path: "/p",
  });
  assert.deepEqual(shown.temp_control, { enabled: false, target: 0, block_temperature: null });
  assert.equal(shown.status, "S");
  assert.equal(shown.review, review);
});

test("UiState selection and local status", () => {
  const ui = new UiState();
  let notified = 0;
  ui.onViewChanged(() => notified++);
  ui.state = {
    status: "Engine says",
    channels: [
      { id: 2, name: "Well B" },
      { id: 3, name: "" },
    ],
  };
  ui.opened.add(2);
  ui.clickChannel(2);
  assert.deepEqual([...ui.selected], [2]);
  assert.equal(ui.opened.size, 0);
  assert.equal(ui.localStatus.text, "Selected Well B (click empty space to clear)");
  assert.equal(ui.selectionLabel(), "Well B");
  ui.toggleChannel(3);
  assert.equal(ui.localStatus.text, "Selected 2 Channels (click empty space to clear)");
  assert.equal(ui.selectionLabel(), "2 Channels");
  ui.toggleChannel(2);
  assert.equal(ui.selectionLabel(), "Ch 3");
  ui.clickChannel(3);
  assert.equal(ui.localStatus.text, "Selection cleared");
  assert.equal(ui.selectionLabel(), "All Channels");
  assert.equal(notified, 4);
  // The local text stays while the engine repeats itself and goes when it says something new.
  assert.equal(ui.statusFor({ status: "Engine says" }), "Selection cleared");
  assert.equal(ui.statusFor({ status: "Engine says" }), "Selection cleared");
  assert.equal(ui.statusFor({ status: "Recording" }), "Recording");
  assert.equal(ui.localStatus, null);
});

test("UiState thermal range and reset", () => {
  const ui = new UiState();
  ui.setThermalRange(21, 21.4);
  assert.deepEqual(ui.thermal, [20, 30]);
  ui.setThermalRange(18, 40);
  assert.deepEqual(ui.thermal, [18, 40]);
  ui.setThermalRange(NaN, NaN);
  assert.deepEqual(ui.thermal, [20, 30]);
  ui.selected.add(1);
  ui.hidden.add(2);
  ui.opened.add(3);
  ui.resetChannelState();
  assert.deepEqual([ui.selected.size, ui.hidden.size, ui.opened.size], [0, 0, 0]);
  assert.equal(ui.localStatus, null, "resetting says nothing");
});

test("project list: one request per revision, replies of older requests ignored, account change drops the list", async () => {
  resetProjectCache();
  const pending = [];
  const fetcher = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  const redraws = [];
  projectCache.browsers.push({ listChanged: () => redraws.push(projectCache.generation) });
  const cloud = (uid, rev) => ({ account: uid ? { uid } : null, projects_rev: rev });

  fetchProjectList(cloud("a", 1), fetcher);
  fetchProjectList(cloud("a", 1), fetcher);
  assert.equal(pending.length, 1);
  fetchProjectList(cloud("a", 2), fetcher);
  assert.equal(pending.length, 2);
  pending[0].resolve([{ id: "old" }]);
  await flush();
  assert.equal(projectCache.list, null, "an older reply is not used");
  pending[1].resolve([{ id: "new" }]);
  await flush();
  assert.deepEqual(projectCache.list, [{ id: "new" }]);
  assert.equal(redraws.length, 1);

  const gen = projectCache.generation;
  fetchProjectList(cloud("b", 2), fetcher);
  assert.equal(projectCache.list, null, "another user's list is dropped at once");
  assert.ok(projectCache.generation > gen);
  assert.equal(pending.length, 3, "and asked again, though the revision is the same");

  pending[2].reject("channel closed");
  await flush();
  assert.equal(projectCache.requestedRev, null);
  fetchProjectList(cloud("b", 2), fetcher);
  assert.equal(pending.length, 4, "a failed request is retried on the next View");
  resetProjectCache();
});
