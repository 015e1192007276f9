// The page's side of the bridge to the program: calls go out as POSTs to /ipc/<name>,
// events come in through window.__korviEvent. The page fetches nothing else.

/**
 * @typedef {import("./view.js").View} View
 * @typedef {import("./view.js").Command} Command
 * @typedef {import("./view.js").SeriesQuery} SeriesQuery
 * @typedef {import("./view.js").SeriesReply} SeriesReply
 * @typedef {import("./view.js").ProjectSummary} ProjectSummary
 */

/**
 * Calls the program: the reply is the decoded JSON, null for an empty body, or the bytes of
 * an octet-stream reply. A refused call rejects with the reply's text.
 * @param {string} name
 * @param {object} [args]
 * @returns {Promise<any>}
 */
export async function invoke(name, args) {
  const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
  if (!response.ok) throw await response.text();
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
  const body = await response.text();
  return body === "" ? null : JSON.parse(body);
}

/** @type {Map<string, { handler: (payload: any) => void, id: number | null }[]>} */
const listeners = new Map();

// Delivers one event from the shell to every listener of its name; a listener that throws
// does not keep the others from their event.
/**
 * @param {string} name
 * @param {unknown} payload
 */
function deliver(name, payload) {
  for (const entry of [...(listeners.get(name) ?? [])]) {
    try {
      entry.handler(payload);
    } catch (e) {
      console.error(`Could not handle the "${name}" event:`, e);
    }
  }
}

if (typeof window !== "undefined") window.__korviEvent = deliver;

/**
 * Hears the shell's events of one name ("state" brings each View, "menu" a menu item's id);
 * the promise gives the function that stops listening.
 * @param {string} event
 * @param {(payload: any) => void} handler
 * @returns {Promise<() => void>}
 */
export async function listen(event, handler) {
  const entry = { handler, id: null };
  if (!listeners.has(event)) listeners.set(event, []);
  listeners.get(event).push(entry);
  try {
    entry.id = await invoke("plugin:event|listen", { event });
  } catch (e) {
    console.error(`Could not listen to "${event}":`, e);
  }
  return () => {
    const list = listeners.get(event) ?? [];
    const at = list.indexOf(entry);
    if (at >= 0) list.splice(at, 1);
    if (entry.id !== null) invoke("plugin:event|unlisten", { event, id: entry.id }).catch(() => {});
  };
}

// A failing dispatch is not reported: the engine's status line and notices carry outcomes.
/**
 * @param {Command} command
 * @returns {Promise<unknown>}
 */
export function dispatch(command) {
  return invoke("dispatch", { command }).catch(() => null);
}

/** @returns {Promise<View>} */
export function snapshot() {
  return invoke("snapshot", {});
}

/**
 * @param {SeriesQuery} query
 * @returns {Promise<SeriesReply>}
 */
export async function decodeSeries(query) {
  return decodeSeriesBytes(await invoke("series", { query }));
}

// Walks a series reply: per channel its id, a count n, n times and n values, all 64-bit
// floats; a count of −(n + 1) says the n points follow the samples the query said were held.
// A reply that is not whole values, or whose counts run past its end, is refused.
/**
 * @param {ArrayBuffer | null} buffer
 * @returns {Map<number, import("./view.js").SeriesPoints & { following?: boolean }>}
 */
export function decodeSeriesBytes(buffer) {
  const out = new Map();
  if (!buffer || buffer.byteLength === 0) return out;
  if (buffer.byteLength % 8 !== 0) {
    throw new Error(`series reply of ${buffer.byteLength} bytes is not a whole number of values`);
  }
  const a = new Float64Array(buffer);
  let p = 0;
  while (p < a.length) {
    if (p + 2 > a.length) throw new Error(`series reply ends inside the record at value ${p}`);
    const id = a[p];
    const count = a[p + 1];
    const following = count < 0;
    const n = following ? -count - 1 : count;
    if (!Number.isInteger(n) || n < 0 || p + 2 + 2 * n > a.length) {
      throw new Error(`series record at value ${p} claims ${count} points past the reply's end`);
    }
    const points = { x: a.subarray(p + 2, p + 2 + n), y: a.subarray(p + 2 + n, p + 2 + 2 * n) };
    out.set(id, following ? { ...points, following } : points);
    p += 2 + 2 * n;
  }
  return out;
}

// The series call for a page that keeps what it was sent: a query without a window or
// smoothing says, per channel, how many of its first samples the page holds and when the last
// was taken, and the program sends only the samples after them wherever its answer would be
// every sample as it is. Those are laid after what is held, so each call carries the new
// readings only and the page gets the same points as from a whole answer. Calls go one at a
// time (the series gate keeps one in flight), each reading what the one before left held.
// Where the live View (from `live`) already says what a call would bring, there is no call:
// see `followView`.
/**
 * @param {object} [options]
 * @param {(query: SeriesQuery) => Promise<ArrayBuffer | null>} [options.call]
 * @param {() => View | null | undefined} [options.live] the latest View of the live session
 * @returns {(query: SeriesQuery) => Promise<SeriesReply>}
 */
export function createHeldSeries({ call = (query) => invoke("series", { query }), live = () => null } = {}) {
  /** @type {Map<string, Held>} by live or review, and channel */
  const held = new Map();
  const keyOf = (review, id) => `${review ? "review" : "live"} ${id}`;
  return async (query) => {
    const plain = !query.range && !(query.average_seconds > 0);
    const view = plain && !query.review ? live() : null;
    const followed = view ? followView(query, view, (id) => held.get(keyOf(false, id))) : null;
    if (followed) {
      for (const [id, h] of followed) held.set(keyOf(false, id), h);
      return new Map([...followed].map(([id, h]) => [id, heldPoints(h)]));
    }
    // The live recording the samples held after this call are of: the program checked that
    // what was held before is its own, and a View never runs ahead of the program.
    const of = view?.recording?.clear_count ?? null;
    const asked = plain
      ? query.channels.map((id) => {
          const h = held.get(keyOf(query.review, id));
          return /** @type {[number, number]} */ (h && h.n > 0 ? [h.n, h.x[h.n - 1]] : [0, 0]);
        })
      : null;
    const reply = decodeSeriesBytes(await call(asked ? { ...query, held: asked } : query));
    /** @type {SeriesReply} */
    const out = new Map();
    for (const [id, points] of reply) {
      const key = keyOf(query.review, id);
      if (!points.following) {
        held.delete(key);
        out.set(id, points);
        continue;
      }
      const h = appendHeld(held.get(key), points, of);
      held.set(key, h);
      out.set(id, heldPoints(h));
    }
    return out;
  };
}

/**
 * The samples held of a channel: the first n of x and y, of the live recording with that clear
 * count (null: not known, as for a review).
 * @typedef {{ x: Float64Array, y: Float64Array, n: number, of: number | null }} Held
 */

/** @param {Held} h @returns {import("./view.js").SeriesPoints} */
function heldPoints(h) {
  return { x: h.x.subarray(0, h.n), y: h.y.subarray(0, h.n) };
}

// What a held call would bring, read off the live View: each reading comes with the View that
// reports it, as the channel's count and its latest reading. Only where every channel asked
// for is held and has gained at most that one reading since (a later one, of a recording not
// cleared since the held samples came) is the answer known; then it is every channel's held
// samples with that reading laid after them, as the program would send it. Else null: ask.
/**
 * @param {SeriesQuery} query
 * @param {View} view
 * @param {(id: number) => Held | undefined} heldFor
 * @returns {Map<number, Held> | null}
 */
function followView(query, view, heldFor) {
  const recording = view.recording?.clear_count;
  if (typeof recording !== "number") return null;
  const channels = new Map((view.channels ?? []).map((c) => [c.id, c]));
  /** @type {Map<number, Held>} */
  const out = new Map();
  for (const id of query.channels) {
    const h = heldFor(id);
    const c = channels.get(id);
    if (!h || h.n === 0 || h.of !== recording || !c || c.points > query.points) return null;
    if (c.points === h.n) {
      out.set(id, h);
      continue;
    }
    const t = c.latest_time;
    const v = c.temperature;
    if (c.points !== h.n + 1 || typeof t !== "number" || typeof v !== "number" || !(t > h.x[h.n - 1])) {
      return null;
    }
    out.set(id, appendHeld(h, { x: Float64Array.of(t), y: Float64Array.of(v) }, recording));
  }
  return out;
}

// Lays new points after those held, in room that doubles as it fills: what was handed out
// before stays as it was, as only the room past it is written.
/**
 * @param {Held | undefined} h
 * @param {import("./view.js").SeriesPoints} points
 * @param {number | null} of the recording they are all of
 * @returns {Held}
 */
function appendHeld(h, points, of) {
  const from = h?.n ?? 0;
  const n = from + points.x.length;
  let x = h?.x ?? new Float64Array(0);
  let y = h?.y ?? new Float64Array(0);
  if (n > x.length) {
    const room = Math.max(64, 2 * x.length, n);
    x = copyInto(new Float64Array(room), x.subarray(0, from));
    y = copyInto(new Float64Array(room), y.subarray(0, from));
  }
  x.set(points.x, from);
  y.set(points.y, from);
  return { x, y, n, of };
}

/** @param {Float64Array} into @param {Float64Array} what */
function copyInto(into, what) {
  into.set(what);
  return into;
}

/** @param {number} width */
export function pointsForWidth(width) {
  return Math.min(2048, Math.max(64, Math.round(2 * (Number.isFinite(width) ? width : 0))));
}

// Keeps one series call in flight and starts calls at least `spacing` ms apart; triggers in
// between collapse into one follow-up. A trigger's promise resolves with the decoded map when
// its call ran, or null when it was folded into a later one, the call failed or its reply
// belongs to another review than the one now shown.
/**
 * @param {object} [options]
 * @param {(query: SeriesQuery) => Promise<SeriesReply> | SeriesReply} [options.request]
 * @param {() => number | null} [options.reviewKey] the review shown now (its key), null for none
 * @param {() => number} [options.now]
 * @param {(fn: () => void, ms: number) => unknown} [options.setTimer]
 * @param {number} [options.spacing] ms between the starts of two calls
 * @returns {{
 *   trigger(queryOrBuild: SeriesQuery | null | (() => SeriesQuery | null)): Promise<SeriesReply | null>,
 *   readonly inFlight: boolean,
 * }}
 */
export function createSeriesGate({
  request = decodeSeries,
  reviewKey = () => null,
  now = () => performance.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  spacing = 250,
} = {}) {
  let inFlight = false;
  let again = false;
  let lastDone = -Infinity;
  /** @type {(() => SeriesQuery | null) | null} */
  let build = null;
  /** @type {((reply: SeriesReply | null) => void)[]} */
  let waiting = [];

  const settle = (value) => {
    const done = waiting;
    waiting = [];
    for (const resolve of done) resolve(value);
  };

  const run = () => {
    if (inFlight) {
      again = true;
      return;
    }
    const wait = lastDone + spacing - now();
    if (wait > 0) {
      inFlight = true;
      setTimer(() => {
        inFlight = false;
        run();
      }, wait);
      return;
    }
    const query = build ? build() : null;
    if (!query) {
      settle(null);
      return;
    }
    inFlight = true;
    // This call carries the latest state, so triggers made while waiting for it are served.
    again = false;
    const key = reviewKey();
    const mine = waiting;
    waiting = [];
    /** @type {SeriesReply | null} */
    let reply = null;
    Promise.resolve()
      .then(() => request(query))
      .then(
        (map) => {
          if (reviewKey() !== key) again = true;
          else reply = map;
        },
        (e) => console.error("Could not fetch the series:", e),
      )
      .finally(() => {
        inFlight = false;
        lastDone = now();
        for (const resolve of mine) resolve(reply);
        if (again) {
          again = false;
          run();
        }
      });
  };

  return {
    trigger(queryOrBuild) {
      build = typeof queryOrBuild === "function" ? queryOrBuild : () => queryOrBuild;
      if (waiting.length) settle(null);
      const promise = new Promise((resolve) => waiting.push(resolve));
      run();
      return promise;
    },
    get inFlight() {
      return inFlight;
    },
  };
}

// The cloud project list, shared by every project browser shown.
export const projectCache = {
  list: null,
  uid: null,
  requestedRev: null,
  generation: 0,
  requestNumber: 0,
  browsers: [],
};

export function resetProjectCache() {
  Object.assign(projectCache, {
    list: null,
    uid: null,
    requestedRev: null,
    generation: 0,
    requestNumber: 0,
    browsers: [],
  });
}

/**
 * Asks for the project list when the account's projects changed since it was last asked for.
 * @param {import("./view.js").CloudView} cloud
 * @param {() => Promise<ProjectSummary[] | null> | ProjectSummary[] | null} [fetchProjects]
 * @returns {Promise<void>}
 */
export function fetchProjectList(cloud, fetchProjects = () => invoke("projects", {})) {
  const c = projectCache;
  const uid = cloud?.account?.uid ?? null;
  if (uid !== c.uid) {
    c.uid = uid;
    c.list = null;
    c.requestedRev = null;
    c.generation++;
  }
  if (cloud.projects_rev === c.requestedRev) return Promise.resolve();
  c.requestedRev = cloud.projects_rev;
  const number = ++c.requestNumber;
  let call;
  try {
    call = Promise.resolve(fetchProjects());
  } catch (e) {
    call = Promise.reject(e);
  }
  return call.then(
    (list) => {
      if (number !== c.requestNumber) return;
      c.list = Array.isArray(list) ? list : null;
      c.generation++;
      for (const browser of [...c.browsers]) browser.listChanged();
    },
    () => {
      if (number === c.requestNumber) c.requestedRev = null;
    },
  );
}

// Calls into the shell the page uses beside the four commands.
export const shell = {
  openDialog: (args) => invoke("plugin:dialog|open", args),
  saveDialog: (args) => invoke("plugin:dialog|save", args),
  message: (args) => invoke("plugin:dialog|message", args),
  openUrl: (url) => invoke("plugin:opener|open_url", { url }),
  reveal: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }),
  directory: (directory) => invoke("plugin:path|resolve_directory", { directory }),
  join: (...paths) => invoke("plugin:path|join", { paths }),
  version: () => invoke("plugin:app|version", {}),
  setTitle: (value) => invoke("plugin:window|set_title", { label: "main", value }),
};
