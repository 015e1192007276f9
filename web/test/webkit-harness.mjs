// The real program driven through WebDriver in WebKitGTK, the engine its window runs: what a
// person sees (layout, fonts, visibility, painting) is asserted here.
//
//   import { startProgram, withProgram, skipWithoutProgram } from "./webkit-harness.mjs";
//
// startProgram({ name, sim, env, screen, keepExitCode }) → Program
//   Starts Xvfb, a private D-Bus daemon and a WebKitWebDriver of its own on a free port, then
//   opens one session whose browser is the real program (KORVI_PROGRAM, set by CTest) with the
//   test switch on. The program gets a fresh HOME and XDG folders under the artifacts folder,
//   KORVI_SIM = `sim` channels (null for none), the analytics off and every variable of `env`
//   (KORVI_FIREBASE_EMULATORS, KORVI_EMULATOR_COMMANDS as a list that is turned into JSON, …;
//   "@HOME" in a value stands for the program's HOME).
//   Resolves once the page's first View is drawn. One driver per program: tests may run side
//   by side, each with its own. With `keepExitCode` the driver starts the program through a
//   small script that keeps its exit code for exitCode().
// withProgram(options, async (program) => …)
//   The same, closing the program however the body ends.
// skipWithoutProgram: the reason to skip when KORVI_PROGRAM is not set, else false.
// startDisplay(screen) → { display, busAddress, close }: Xvfb and a session bus alone, for a
//   test that starts the program itself.
//
// Program:
//   driver                      the selenium-webdriver session, for what is not below
//   run(fn, ...args)            runs `fn` in the page (its source is sent) and returns its value
//   waitFor(fn, what, ms, ...args)  runs `fn` in the page until it returns something truthy
//   click(selector | element)   a pointer click at the element's centre, as a person makes it
//   clickAt(x, y)               a pointer click at a point of the viewport
//   contextClickAt(x, y)        the same with the secondary button (a context menu)
//   moveTo(x, y)                moves the pointer to a point of the viewport, clicking nothing
//   keys(text)                  typing into whatever has the focus (Key names the special keys)
//   event(name, payload)        an event handed to the page the way the shell hands it (the
//                               native menu's items arrive as event("menu", id))
//   frames()                    resolves after the page has drawn two more frames
//   screenshot(name)            the viewport as PNG, kept as <artifacts>/<name>.png once two
//                               more frames are drawn; its path
//   output()                    what the driver and the program wrote so far
//   programPid()                the program's process id (to send it a signal as the desktop
//                               does when its session ends)
//   exitCode(ms)                with keepExitCode: the program's exit code once it has ended
//                               (128 + the signal's number when a signal ended it), null when
//                               it still runs after `ms`
//   nativeWindow(title, ms)     the X window id of the program's own window or dialog titled
//                               `title` (a whole-title match), once it is mapped; null after `ms`
//   nativeKeys(id, ...keys)     focuses that window and presses each key there, as xdotool names
//                               them ("alt+d", "Return"); nativeType(id, text) types a text
//   nativeMove(id, x, y)        moves the pointer to a point of that window; nativeClick(id, x, y)
//                               clicks there
//   nativeShot(id, name)        that window as the display shows it (what covers it included), as
//                               PNG kept as <artifacts>/<name>.png; its path
//   display                     the program's X display
//   webProcessPids()            the ids of the program's web processes (to end one and see the
//                               page load again)
//   cpuSeconds()                the CPU time the program and its web processes have used so
//                               far, from /proc (the difference over a wait is their use at rest)
//   home                        the program's HOME (files a test writes or reads)
//   close()                     deletes the session, then ends the driver, the bus and Xvfb;
//                               a program left behind is ended by its process id
//
// Page-side helpers (pass them to run / waitFor; they only read the page):
//   dialogOpen(title, selector) the open dialog whose title is `title` (of those `selector`
//                               finds, "dialog[open]" by default), or null
//   dialogReport(title, texts, selector)  that dialog's body box, each text's place and its
//                               buttons' reachability, measured from geometry (see below)
//   textReport(root, texts)     the same for texts in any part of the page
//   fontsInUse(faces)           document.fonts.check of each face ("600 16px \"Red Hat Display\"")
//   facesOnScreen(root)         the face of every text laid out on screen under `root` (the
//                               first family named, weight and style) with document.fonts.check
//                               of it over that very text, so a subset not loaded counts too
//   keepViews()                 from now on the page remembers the last View the engine sent
//   showView(patch)             hands the page the last View with `patch` merged into it (what
//                               the simulated reader never brings about: another reader, a
//                               search of LED brightness); the engine's next View replaces it,
//                               so what it opens is measured within the same script
//   restoreView()               hands the page the engine's last View again
//
// Why geometry: WebKitWebDriver's "displayed" answers true for a paragraph clipped to nothing,
// and Element Click succeeds on it. A text counts as on screen when every line box of it lies
// inside the dialog's visible box and the client box of every ancestor that clips it, or
// inside a body that scrolls to it (then it is scrolled into view first; overlay scroll bars
// cannot be told from widths). A button counts as reachable when the point at its centre is
// inside those boxes and document.elementFromPoint there is the button or inside it.
import { spawn, spawnSync } from "node:child_process";
import {
  appendFileSync,
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { Capabilities, WebDriver, WebElement, Origin, Key } = require("selenium-webdriver");
// The engine answers a screenshot once the page has been drawn again after it was asked for,
// and a page drawn without GL layers is drawn only when something on it changes: a page at
// rest would never answer. While a screenshot is taken, a pixel in the top left corner changes
// between two all but transparent greys on every frame.
function startTicker() {
  if (window.__korviTicker) return;
  const dot = document.createElement("div");
  dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
  document.documentElement.append(dot);
  const ticker = { dot, odd: false, frame: 0 };
  const tick = () => {
    ticker.odd = !ticker.odd;
    dot.style.background = ticker.odd ? "rgba(128,128,128,0.01)" : "rgba(128,128,128,0.02)";
    ticker.frame = requestAnimationFrame(tick);
  };
  tick();
  window.__korviTicker = ticker;
}

function stopTicker() {
  const ticker = window.__korviTicker;
  if (!ticker) return;
  cancelAnimationFrame(ticker.frame);
  ticker.dot.remove();
  delete window.__korviTicker;
}

async function whileDrawing(driver, shoot) {
  await driver.executeScript(startTicker);
  try {
    return await shoot();
  } finally {
    await driver.executeScript(stopTicker).catch(() => {});
  }
}

const pageShot = WebDriver.prototype.takeScreenshot;
WebDriver.prototype.takeScreenshot = function (...args) {
  return whileDrawing(this, () => pageShot.apply(this, args));
};
const elementShot = WebElement.prototype.takeScreenshot;
WebElement.prototype.takeScreenshot = function (...args) {
  return whileDrawing(this.getDriver(), () => elementShot.apply(this, args));
};

// The driver's key names, for key-downs held over a click (Key.SHIFT).
export { Key };
const http = require("selenium-webdriver/http");
// KORVI_WEBDRIVER_TRACE=FILE: every WebDriver command and its answer, with their times, in FILE.
function traced(executor) {
  const file = process.env.KORVI_WEBDRIVER_TRACE;
  if (!file) return executor;
  const execute = executor.execute.bind(executor);
  const line = (t) => appendFileSync(file, `${new Date().toISOString()} ${t}\n`);
  executor.execute = async (command) => {
    const what = `${command.getName()} ${JSON.stringify(command.getParameters()).slice(0, 160)}`;
    line(`> ${what}`);
    try {
      const answer = await execute(command);
      line(`< ${command.getName()} ${JSON.stringify(answer ?? null).slice(0, 120)}`);
      return answer;
    } catch (e) {
      line(`! ${command.getName()} ${e.message.slice(0, 160)}`);
      throw e;
    }
  };
  return executor;
}

const program = process.env.KORVI_PROGRAM;
const artifactsRoot = join(process.env.KORVI_ARTIFACTS ?? join(process.cwd(), "test-artifacts", "page"), "webkit");

export const skipWithoutProgram = program ? false : "KORVI_PROGRAM is not set";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A helper that writes one line on file descriptor 3 (Xvfb's display, the bus's address).
function startWithLine(cmd, args, what, timeoutMs = 20000) {
  const child = spawn(cmd, args, { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors = (errors + d).slice(-2000)));
  const line = new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(
      () => reject(new Error(`${what} said nothing within ${timeoutMs} ms: ${errors}`)),
      timeoutMs,
    );
    child.on("error", (e) => reject(new Error(`${what} could not be started: ${e.message}`)));
    child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
  });
  return { child, line };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function driverReady(url, child, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    if (child.exitCode !== null) return false;
    try {
      const r = await fetch(`${url}/status`);
      if (r.ok) return true;
    } catch {
      // not listening yet
    }
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

// The process ids whose parent is `pid` (read from /proc, so only our own children are named).
function childrenOf(pid) {
  try {
    const out = [];
    for (const task of readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/)) {
      if (task) out.push(Number(task));
    }
    return out;
  } catch {
    return [];
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function endProcess(child, ms = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  if ((await Promise.race([exited.then(() => true), sleep(ms)])) !== true) {
    child.kill("SIGKILL");
    await Promise.race([exited, sleep(ms)]);
  }
}

async function endPid(pid, ms = 5000) {
  if (!alive(pid)) return;
  process.kill(pid, "SIGTERM");
  const end = Date.now() + ms;
  while (alive(pid) && Date.now() < end) await sleep(50);
  if (alive(pid)) process.kill(pid, "SIGKILL");
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} took over ${ms / 1000} s`)), ms))),
  ]);
}

// A display of its own and a private session bus: { display, busAddress, children, close }.
export async function startDisplay(screen = "1600x1000x24") {
  const children = [];
  const close = async () => {
    for (const c of children.reverse()) await endProcess(c);
  };
  try {
    const xvfb = startWithLine(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
      "Xvfb",
    );
    children.push(xvfb.child);
    const display = `:${await xvfb.line}`;
    const bus = startWithLine("dbus-daemon", ["--session", "--nofork", "--print-address=3"], "dbus-daemon");
    children.push(bus.child);
    const busAddress = await bus.line;
    return { display, busAddress, children: [...children], close };
  } catch (e) {
    await close();
    throw e;
  }
}

// The regular expression that matches `text` whole.
const wholeTitle = (text) => `^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;

export async function startProgram({
  name = "program",
  sim = 4,
  env = {},
  screen = "1600x1000x24",
  keepExitCode = false,
} = {}) {
  if (!program) throw new Error("KORVI_PROGRAM is not set");
  if (!existsSync(program)) throw new Error(`${program} is not built`);
  const dir = join(artifactsRoot, name);
  const home = join(dir, "home");
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  mkdirSync(home, { recursive: true });

  const helpers = [];
  let display = null;
  let driverProcess = null;
  let driver = null;
  let log = "";
  const note = (d) => (log = (log + d).slice(-200_000));
  const p = {
    home,
    dir,
    output: () => log,
    webProcessPids: async () => {
      const pid = await p.programPid();
      if (!pid) return [];
      return childrenOf(pid).filter((c) => {
        try {
          return readlinkSync(`/proc/${c}/exe`).endsWith("/WebKitWebProcess");
        } catch {
          return false;
        }
      });
    },
    cpuSeconds: async () => {
      const pid = await p.programPid();
      if (!pid) return null;
      const ticks = (id) => {
        try {
          // utime and stime, the 14th and 15th fields, after the command's closing parenthesis.
          const fields = readFileSync(`/proc/${id}/stat`, "utf8").split(") ")[1].split(" ");
          return Number(fields[11]) + Number(fields[12]);
        } catch {
          return 0;
        }
      };
      let total = ticks(pid);
      for (const c of childrenOf(pid)) total += ticks(c);
      // Linux counts in hundredths of a second here.
      return total / 100;
    },
    programPid: async () => {
      // The driver's child, or its grandchild under the script that keeps the exit code.
      const near = driverProcess ? childrenOf(driverProcess.pid) : [];
      for (const pid of [...near, ...near.flatMap(childrenOf)]) {
        try {
          if (readlinkSync(`/proc/${pid}/exe`) === realpathSync(program)) return pid;
        } catch {
          // gone meanwhile
        }
      }
      return null;
    },
    exitCode: async (ms = 30000) => {
      const end = Date.now() + ms;
      for (;;) {
        try {
          const text = readFileSync(join(dir, "exit-code"), "utf8").trim();
          if (text) return Number(text);
        } catch {
          // not ended yet
        }
        if (Date.now() > end) return null;
        await sleep(100);
      }
    },
    nativeWindow: async (title, ms = 30000) => {
      const end = Date.now() + ms;
      for (;;) {
        const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", wholeTitle(title)], {
          env: { ...process.env, DISPLAY: display },
          encoding: "utf8",
        });
        if (found.error)
          throw new Error(`xdotool could not be run (scripts/install-deps installs it): ${found.error.message}`);
        // GTK maps a few windows of one title (the client leader among them): the largest is the
        // one a person sees.
        let id = null;
        let largest = -1;
        for (const each of found.stdout.trim().split("\n").filter(Boolean)) {
          const shape = spawnSync("xdotool", ["getwindowgeometry", "--shell", each], {
            env: { ...process.env, DISPLAY: display },
            encoding: "utf8",
          }).stdout;
          const area = Number(/WIDTH=(\d+)/.exec(shape)?.[1] ?? 0) * Number(/HEIGHT=(\d+)/.exec(shape)?.[1] ?? 0);
          if (area > largest) [id, largest] = [each, area];
        }
        if (id) return id;
        if (Date.now() > end) return null;
        await sleep(200);
      }
    },
    nativeMove: (id, x, y) => xdotool(["mousemove", "--window", id, "--sync", String(x), String(y)]),
    nativeClick: (id, x, y) => xdotool(["mousemove", "--window", id, "--sync", String(x), String(y), "click", "1"]),
    nativeShot: async (id, shot) => {
      const file = join(artifactsRoot, `${shot}.png`);
      mkdirSync(artifactsRoot, { recursive: true });
      const done = spawnSync("import", ["-window", id, file], {
        env: { ...process.env, DISPLAY: display },
        encoding: "utf8",
      });
      if (done.error || done.status !== 0)
        throw new Error(`the screenshot of window ${id} failed: ${done.error?.message ?? done.stderr}`);
      return file;
    },
    nativeKeys: (id, ...keys) => xdotool(["windowfocus", "--sync", id, "key", "--clearmodifiers", ...keys]),
    nativeType: (id, text) => xdotool(["windowfocus", "--sync", id, "type", "--delay", "20", text]),
    async close() {
      if (driver) {
        const session = driver;
        driver = null;
        // The session goes first: ending the driver with it open leaves the program running.
        await withTimeout(session.quit(), 20000, "deleting the session").catch((e) =>
          note(`\n[harness] ${e.message}\n`),
        );
      }
      if (driverProcess) {
        // The program and its helpers are the driver's children; one still there is ended by id.
        const own = await p.programPid();
        if (own) await endPid(own);
        const leftOver = childrenOf(driverProcess.pid);
        for (const pid of leftOver) await endPid(pid);
        await endProcess(driverProcess);
      }
      for (const h of helpers.reverse()) await endProcess(h);
    },
  };
  const xdotool = async (args) => {
    const done = spawnSync("xdotool", args, {
      env: { ...process.env, DISPLAY: display },
      encoding: "utf8",
      timeout: 20000,
    });
    if (done.error || done.status !== 0)
      throw new Error(`xdotool ${args.join(" ")} failed: ${done.error?.message ?? done.stderr}`);
  };
  try {
    const started = await startDisplay(screen);
    display = started.display;
    p.display = display;
    const { busAddress, children } = started;
    helpers.push(...children);

    const programEnv = {
      PATH: process.env.PATH,
      DISPLAY: display,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      // The keep-awake request finds no login manager on this bus and says so.
      DBUS_SYSTEM_BUS_ADDRESS: busAddress,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: home,
      KORVI_ANALYTICS_DISABLED: "1",
      KORVI_TEST_AUTOMATION: "1",
      ...(sim === null ? {} : { KORVI_SIM: String(sim) }),
      ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
      ...(process.env.LSAN_OPTIONS ? { LSAN_OPTIONS: process.env.LSAN_OPTIONS } : {}),
      // The engine's own switches, to try one of its settings on a test by hand.
      ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith("WEBKIT_"))),
    };
    for (const [k, v] of Object.entries(env)) {
      if (v === null || v === undefined) delete programEnv[k];
      else programEnv[k] = (typeof v === "string" ? v : JSON.stringify(v)).replaceAll("@HOME", home);
    }

    // A port another process takes between our look and the driver's bind is tried again.
    let url = null;
    for (let attempt = 0; attempt < 5 && !url; attempt++) {
      const port = await freePort();
      driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
        env: programEnv,
        stdio: ["ignore", "pipe", "pipe"],
      });
      driverProcess.stdout.on("data", note);
      driverProcess.stderr.on("data", note);
      driverProcess.on("error", (e) => note(`\n[harness] WebKitWebDriver could not be started: ${e.message}\n`));
      if (await driverReady(`http://127.0.0.1:${port}`, driverProcess)) url = `http://127.0.0.1:${port}`;
      else await endProcess(driverProcess);
    }
    if (!url)
      throw new Error(`WebKitWebDriver did not start (scripts/install-deps installs webkit2gtk-driver):\n${log}`);

    let binary = program;
    if (keepExitCode) {
      mkdirSync(dir, { recursive: true });
      rmSync(join(dir, "exit-code"), { force: true });
      binary = join(dir, "program.sh");
      const quote = (t) => `'${t.replaceAll("'", "'\\''")}'`;
      writeFileSync(binary, `#!/bin/sh\n${quote(program)} "$@"\necho $? > ${quote(join(dir, "exit-code"))}\n`);
      chmodSync(binary, 0o755);
    }
    const caps = new Capabilities({
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
      pageLoadStrategy: "none",
    });
    driver = await withTimeout(
      Promise.resolve(WebDriver.createSession(traced(new http.Executor(new http.HttpClient(url))), caps)).then(
        async (d) => {
          await d.getSession();
          return d;
        },
      ),
      60000,
      "opening the session",
    );
    await driver.manage().setTimeouts({ script: 60000 });
    const session = driver;
    p.driver = session;
    // The page-side helpers come along with every script, so that one may call another.
    p.run = (fn, ...args) => session.executeScript(`${pageHelpers()}\nreturn (${fn}).apply(null, arguments)`, ...args);
    p.waitFor = async (fn, what, ms = 30000, ...args) => {
      const end = Date.now() + ms;
      let last;
      for (;;) {
        // A script that failed, with or without a message, has not found it yet.
        last = await p.run(fn, ...args).catch((e) => ({ failed: e.message || String(e) || "failed" }));
        if (last && !last.failed) return last;
        if (Date.now() > end)
          throw new Error(
            `timed out after ${ms / 1000} s waiting for ${what}${last?.failed ? ` (${last.failed})` : ""}\n${log.slice(-3000)}`,
          );
        await sleep(100);
      }
    };
    const pointerTo = (x, y) =>
      session.actions({ async: true }).move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT });
    p.clickAt = (x, y) => pointerTo(x, y).click().perform();
    p.contextClickAt = (x, y) => pointerTo(x, y).contextClick().perform();
    p.moveTo = (x, y) => pointerTo(x, y).perform();
    p.click = async (target) => {
      const point = await p.run(
        centreOf,
        typeof target === "string" ? target : null,
        typeof target === "string" ? null : target,
      );
      if (!point) throw new Error(`nothing to click at ${target}`);
      await p.clickAt(point.x, point.y);
    };
    p.keys = (text) => session.actions({ async: true }).sendKeys(text).perform();
    p.event = (event, payload) => p.run((n, v) => window.__korviEvent(n, v), event, payload);
    p.frames = () => p.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    p.screenshot = async (shot) => {
      // What is drawn: the page has been through two frames since.
      await p.frames();
      const file = join(artifactsRoot, `${shot}.png`);
      mkdirSync(artifactsRoot, { recursive: true });
      writeFileSync(file, Buffer.from(await session.takeScreenshot(), "base64"));
      return file;
    };
    // The first View drawn, in the page's own faces: what the shell waits for before it shows
    // the window.
    await p.waitFor(
      () => !!window.__korviFirstView && !document.documentElement.classList.contains("starting"),
      "the first View",
      60000,
    );
    await p.frames();
    return p;
  } catch (e) {
    await p.close();
    e.message += `\n${log.slice(-4000)}`;
    throw e;
  }
}

export async function withProgram(options, body) {
  const p = await startProgram(options);
  try {
    return await body(p);
  } finally {
    await p.close();
  }
}

// ---------- Page-side helpers (sent as source; no closures over this module) ----------

// The centre of an element in viewport pixels, scrolled into view first.
export function centreOf(selector, element) {
  const node = element ?? document.querySelector(selector);
  if (!node) return null;
  node.scrollIntoView({ block: "nearest", inline: "nearest" });
  const r = node.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// Whether the reader map has settled: no intro playing, no veil over it; with `model`, over the
// 3-D reader rather than the flat map.
export function mapSettled(model = false) {
  const h = document.querySelector(".map-grid-host");
  return (
    !!h &&
    !h.classList.contains("intro") &&
    !h.classList.contains("veiled") &&
    (!model || h.classList.contains("on-reader"))
  );
}

export function dialogOpen(title, selector = "dialog[open]") {
  for (const d of document.querySelectorAll(selector)) {
    const h = d.querySelector(".modal-head h2");
    if (h && h.textContent === title) return d;
  }
  return null;
}

// Everything about texts and buttons under `root` that a person could or could not see:
// { texts: [{ text, ok, why }], buttons: [{ label, ok, why }], body: { height, content } }.
// `inside` is the box every line must lie in besides its clipping ancestors (the dialog's
// visible box for a dialog, the viewport otherwise).
export function textReport(root, texts, buttons) {
  const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  const cut = (a, b) => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  const rootBox = root.getBoundingClientRect();
  const outer = cut(view, rootBox);
  const clientBox = (n) => {
    const r = n.getBoundingClientRect();
    const left = r.left + n.clientLeft;
    const top = r.top + n.clientTop;
    return { left, top, right: left + n.clientWidth, bottom: top + n.clientHeight };
  };
  const clips = (n, axis) => {
    const s = getComputedStyle(n);
    const o = axis === "y" ? s.overflowY : s.overflowX;
    return o !== "visible";
  };
  const scrolls = (n, axis) => {
    const s = getComputedStyle(n);
    const o = axis === "y" ? s.overflowY : s.overflowX;
    return (
      (o === "auto" || o === "scroll") &&
      (axis === "y" ? n.scrollHeight > n.clientHeight : n.scrollWidth > n.clientWidth)
    );
  };
  // The box a node's content is seen through, and whether what it cuts can be scrolled to.
  const seenThrough = (node) => {
    let box = outer;
    for (let a = node.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      if (clips(a, "x") || clips(a, "y")) box = cut(box, clientBox(a));
      if (a === root) break;
    }
    return box;
  };
  const within = (r, box) =>
    r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  const scrollersOf = (node) => {
    const out = [];
    for (let a = node.parentElement; a && a !== root.parentElement; a = a.parentElement)
      if (scrolls(a, "y") || scrolls(a, "x")) out.push(a);
    return out;
  };
  const norm = (t) => t.replace(/\s+/g, " ").trim();
  // The deepest element under root whose text holds `want`; of several (a long and a short
  // label), the first that is laid out.
  const holder = (want) => {
    const found = [];
    const walk = (n) => {
      if (!norm(n.textContent).includes(want)) return false;
      let deeper = false;
      for (const c of n.children) deeper = walk(c) || deeper;
      if (!deeper) found.push(n);
      return true;
    };
    walk(root);
    return found.find((n) => n.getClientRects().length > 0) ?? found[0] ?? null;
  };
  const lineBoxes = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5);
  };
  const place = (node) => {
    const lines = lineBoxes(node);
    if (!lines.length) return { ok: false, why: "it has no line box with an area" };
    const box = seenThrough(node);
    const out = lines.find((r) => !within(r, box));
    if (!out) return { ok: true };
    return {
      ok: false,
      why: `a line at ${Math.round(out.left)},${Math.round(out.top)} ${Math.round(out.width)}×${Math.round(out.height)} lies outside ${JSON.stringify(Object.fromEntries(Object.entries(box).map(([k, v]) => [k, Math.round(v)])))}`,
    };
  };
  const textOut = texts.map((want) => {
    const node = holder(norm(want));
    if (!node) return { text: want, ok: false, why: "it is not in the page" };
    let seen = place(node);
    if (!seen.ok && scrollersOf(node).length) {
      // A body that scrolls shows it once scrolled to.
      node.scrollIntoView({ block: "nearest", inline: "nearest" });
      const again = place(node);
      seen = again.ok ? { ok: true, scrolled: true } : { ok: false, why: `${again.why}, even scrolled to` };
    }
    return { text: want, ...seen };
  });
  const buttonOut = [...(buttons ?? root.querySelectorAll("button"))]
    .filter((b) => !b.closest("[hidden]"))
    .map((b) => {
      const label = norm(b.textContent) || b.getAttribute("aria-label") || b.title || b.className;
      b.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = b.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return { label, ok: false, why: "it has no area" };
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const box = seenThrough(b);
      if (!(x >= box.left && x <= box.right && y >= box.top && y <= box.bottom))
        return { label, ok: false, why: `its centre ${Math.round(x)},${Math.round(y)} is clipped` };
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === b || b.contains(hit)))
        return {
          label,
          ok: false,
          why: `the pointer at its centre meets ${hit ? hit.outerHTML.slice(0, 80) : "nothing"}`,
        };
      return { label, ok: true };
    });
  return { texts: textOut, buttons: buttonOut };
}

export function dialogReport(title, texts, selector) {
  const dialog = dialogOpen(title, selector);
  if (!dialog) return null;
  const body = dialog.querySelector(".modal-body");
  const s = getComputedStyle(body);
  const content = body.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
  const box = dialog.getBoundingClientRect();
  const report = textReport(dialog, [title, ...texts]);
  return {
    ...report,
    text: dialog.innerText.slice(0, 600),
    body: { height: body.getBoundingClientRect().height, content, scrolls: body.scrollHeight > body.clientHeight },
    dialog: { width: box.width, height: box.height },
  };
}

export function fontsInUse(faces) {
  return faces.map((face) => ({ face, loaded: document.fonts.check(face) }));
}

export function facesOnScreen(root = document.body) {
  const seen = new Map();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.replace(/\s+/g, " ").trim();
    const host = n.parentElement;
    if (!text || !host) continue;
    const st = getComputedStyle(host);
    if (st.visibility !== "visible") continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const shown = [...range.getClientRects()].some(
      (r) =>
        r.width > 0.5 && r.height > 0.5 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth,
    );
    if (!shown) continue;
    const family = st.fontFamily
      .split(",")[0]
      .trim()
      .replace(/^["']|["']$/g, "");
    const face = `${st.fontStyle === "normal" ? "" : `${st.fontStyle} `}${st.fontWeight} 16px "${family}"`;
    const entry = seen.get(face) ?? { face, family, weight: st.fontWeight, loaded: true, texts: [] };
    if (!document.fonts.check(face, text)) {
      entry.loaded = false;
      entry.texts.push(text.slice(0, 40));
    } else if (entry.texts.length < 2) entry.texts.push(text.slice(0, 40));
    seen.set(face, entry);
  }
  return [...seen.values()];
}

export function keepViews() {
  if (!window.__korviHand) {
    const hand = window.__korviEvent;
    window.__korviHand = hand;
    window.__korviEvent = (name, payload) => {
      if (name === "state") window.__korviLastView = payload;
      return hand(name, payload);
    };
  }
  return !!window.__korviLastView;
}

export function showView(patch) {
  const plain = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  const merge = (base, over) => {
    for (const [k, v] of Object.entries(over)) base[k] = plain(v) && plain(base[k]) ? merge(base[k], v) : v;
    return base;
  };
  window.__korviHand("state", merge(structuredClone(window.__korviLastView), patch));
}

export function restoreView() {
  window.__korviHand("state", window.__korviLastView);
}

function pageHelpers() {
  return [
    centreOf,
    mapSettled,
    dialogOpen,
    textReport,
    dialogReport,
    fontsInUse,
    facesOnScreen,
    keepViews,
    showView,
    restoreView,
  ]
    .map(String)
    .join("\n");
}
