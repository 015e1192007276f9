// The real program when its page's process ends or stops answering, in WebKitGTK under Xvfb:
// the page loads again and carries on with the recording the program kept; a page that keeps
// ending is given up for the program's own dialogs; a close while the page cannot answer is
// asked in a dialog of the program's own, answered with xdotool as a person would. And what a
// closing native menu covered is painted again at once.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { PROMPT_GUARD_MS } from "../src/dialogs/prompt.js";
import { skipWithoutProgram, startProgram } from "./webkit-harness.mjs";

const minute = 60_000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts recording from the start page, as a person does.
async function startRecording(p) {
  await p.waitFor(() => !!document.querySelector(".home:not([hidden]) .welcome .btn-accent"), "the start page");
  await p.click(".home .welcome .btn-accent");
  return liveSessionWithData(p);
}

// The live session drawn, and the engine's view of its recording (asked the way the page asks).
async function liveSessionWithData(p) {
  return p.waitFor(
    async () => {
      const reply = await fetch("korvi://app/ipc/snapshot", { method: "POST", body: "{}" });
      const view = reply.ok ? await reply.json() : null;
      const shown = document.querySelectorAll(".side .ch").length === 4 && !document.body.classList.contains("at-home");
      return shown && view?.recording?.has_data && view.recording.extent ? view.recording.extent : null;
    },
    "the live session with readings",
    60000,
  );
}

async function savedRows(file, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const rows = existsSync(file) ? readFileSync(file, "utf8").split("\n").length : 0;
    if (rows > 3 || Date.now() > end) return rows;
    await sleep(200);
  }
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // gone already
  }
}

async function onePid(p, what) {
  const pids = await p.webProcessPids();
  assert.equal(pids.length, 1, `${what}: the program runs one web process (${pids})`);
  return pids[0];
}

const reloaded = (p) => p.output().split("The window's page was loaded again and shows the session.").length - 1;

// Ends the page's process and waits for the page loaded in its place to have drawn the session.
// WebKitWebDriver ends its session with the page's process, so from here on the page is seen
// through the program's own words and the display's pixels.
async function endPage(p) {
  const before = await onePid(p, "before the end");
  const times = reloaded(p);
  signal(before, "SIGKILL");
  const end = Date.now() + 60000;
  while (reloaded(p) === times) {
    assert.ok(Date.now() < end, `the page was not loaded again:\n${p.output().slice(-2000)}`);
    await sleep(100);
  }
  const after = await onePid(p, "after the end");
  assert.notEqual(after, before, "a new web process draws the page");
}

// The pixels that differ between two screenshots inside `box` (x, y, width, height).
function differing(a, b, [x, y, width, height]) {
  const done = spawnSync("compare", ["-metric", "AE", "-extract", `${width}x${height}+${x}+${y}`, a, b, "null:"], {
    encoding: "utf8",
  });
  const count = Number.parseFloat(done.stderr);
  assert.ok(Number.isFinite(count), `compare gave no count: ${done.stderr}`);
  return count;
}

// Types a path into the file chooser the program opened, and saves there.
async function saveInChooser(p, path) {
  const chooser = await p.nativeWindow("Save File");
  assert.ok(chooser, "the file chooser opened");
  await sleep(500);
  await p.nativeKeys(chooser, "ctrl+a");
  await p.nativeType(chooser, path);
  await p.nativeKeys(chooser, "Return");
}

test("a page whose process ends loads again with the recording, and closing still asks", {
  skip: skipWithoutProgram,
  timeout: 4 * minute,
}, async () => {
  const p = await startProgram({ name: "recovery-reload", sim: 4, keepExitCode: true });
  try {
    await startRecording(p);
    // The page shows in its status line what the shell tells it after loading it again.
    const told = "The window's page stopped and was reloaded.";
    await p.event("status", told);
    await p.waitFor((t) => document.querySelector("#status")?.textContent === t, "the status line", 10000, told);
    const win = await p.nativeWindow("KORVI Vovuduviv");
    // The window as it is now: the pointer passing over the page has it drawn afresh.
    const shot = async (name) => {
      await p.nativeMove(win, 700, 450);
      await sleep(700);
      await p.nativeMove(win, 1100, 10);
      await sleep(1500);
      return p.nativeShot(win, name);
    };
    // The brand and the live session's Save, Pause and Clear.
    const toolbar = [0, 24, 520, 56];
    const before = await shot("recovery-reload-before");

    await endPage(p);
    assert.match(p.output(), /The window's page stopped: its process ended\./);
    // The live session's tool bar again, and the status line saying what happened (the same
    // text as set above).
    const statusLine = [0, 774, 500, 24];
    let after = null;
    let left = { toolbar: -1, status: -1 };
    for (const end = Date.now() + 60000; Date.now() < end; ) {
      after = await shot("recovery-reload-after");
      left = { toolbar: differing(before, after, toolbar), status: differing(before, after, statusLine) };
      if (left.toolbar < 100 && left.status === 0) break;
    }
    assert.ok(left.toolbar < 100 && left.status === 0, `the page is drawn again (${after}): ${JSON.stringify(left)}`);

    // The close prompt appears in the page, its backdrop over the tool bar; once past the
    // prompt's guard against keys meant for the page, Tab goes from Cancel to Discard, which
    // ends the program without a save.
    process.kill(await p.programPid(), "SIGTERM");
    let covered = 0;
    for (const end = Date.now() + 30000; covered < 5000 && Date.now() < end; await sleep(300)) {
      covered = differing(after, await p.nativeShot(win, "recovery-reload-prompt"), toolbar);
    }
    assert.ok(covered >= 5000, `the page's prompt opened over the tool bar (${covered} pixels changed)`);
    await sleep(PROMPT_GUARD_MS + 400);
    await p.nativeKeys(win, "Tab", "Return");
    assert.equal(await p.exitCode(30000), 0, `discarded in the page's prompt:\n${p.output().slice(-2000)}`);
    assert.doesNotMatch(p.output(), /Asked in a dialog of the program's own/, "the page asked, not the program");
  } finally {
    await p.close();
  }
});

for (const answer of ["discard", "save"]) {
  test(`a close while the page does not answer is asked in the program's own dialog (${answer})`, {
    skip: skipWithoutProgram,
    timeout: 4 * minute,
  }, async () => {
    const p = await startProgram({ name: `recovery-stopped-${answer}`, sim: 4, keepExitCode: true });
    let stopped = null;
    try {
      await startRecording(p);
      stopped = await onePid(p, "before stopping it");
      signal(stopped, "SIGSTOP");
      process.kill(await p.programPid(), "SIGTERM");
      const dialog = await p.nativeWindow("Unsaved Data", 30000);
      assert.ok(dialog, `the program asks itself:\n${p.output().slice(-2000)}`);
      assert.match(
        p.output(),
        /Asked in a dialog of the program's own: Unsaved Data \| You have unsaved data\.\n\nSave your data before closing\?/,
      );
      const file = join(p.home, "kept.csv");
      if (answer === "discard") {
        await p.nativeKeys(dialog, "alt+d");
      } else {
        await p.nativeKeys(dialog, "alt+s");
        await saveInChooser(p, file);
      }
      assert.equal(await p.exitCode(60000), 0, `the program ended with code 0:\n${p.output().slice(-2000)}`);
      if (answer === "discard") {
        assert.equal(existsSync(file), false);
      } else {
        assert.ok((await savedRows(file, 0)) > 3, "the recording was saved");
      }
    } finally {
      if (stopped) signal(stopped, "SIGKILL");
      await p.close();
    }
  });
}

test("a page that ends three times in a minute is given up: save, then quit", {
  skip: skipWithoutProgram,
  timeout: 5 * minute,
}, async () => {
  const p = await startProgram({ name: "recovery-given-up", sim: 4, keepExitCode: true });
  try {
    await startRecording(p);
    for (let i = 0; i < 2; i++) await endPage(p);
    signal(await onePid(p, "the third time"), "SIGKILL");
    const offer = await p.nativeWindow("The Page Keeps Stopping", 30000);
    assert.ok(offer, `the program offers to save and quit:\n${p.output().slice(-2000)}`);
    assert.deepEqual(await p.webProcessPids(), [], "the page is not loaded again");

    const file = join(p.home, "rescued.csv");
    await p.nativeKeys(offer, "alt+s");
    await saveInChooser(p, file);
    // Offered again once the save was sent; the recording goes on into the file meanwhile.
    const again = await p.nativeWindow("The Page Keeps Stopping", 30000);
    assert.ok(again, "offered again after the save");
    assert.ok((await savedRows(file)) > 3, "the recording was saved");
    await p.nativeKeys(again, "alt+q");
    // Streaming to the file now, the session asks how to close, in the program's own dialog,
    // unless nothing new came in meanwhile.
    const ask = await p.nativeWindow("Session Still Recording", 10000);
    if (ask) await p.nativeKeys(ask, "alt+l");
    assert.equal(await p.exitCode(60000), 0, `the program ended with code 0:\n${p.output().slice(-2000)}`);
  } finally {
    await p.close();
  }
});

test("what a closing native menu covered is painted again without the pointer moving", {
  skip: skipWithoutProgram,
  timeout: 3 * minute,
}, async () => {
  // The start page with a reader has nothing that moves, so it draws no new frames by itself.
  const p = await startProgram({ name: "recovery-menu", sim: 4 });
  try {
    await p.waitFor(() => !!document.querySelector(".home:not([hidden]) .welcome .btn-accent"), "the start page");
    const win = await p.nativeWindow("KORVI Vovuduviv");
    assert.ok(win, "the window is mapped");
    // The pointer rests on the menu bar's empty end, where nothing shows a tooltip.
    await p.nativeMove(win, 1100, 10);
    await sleep(1500);
    const before = await p.nativeShot(win, "recovery-menu-before");
    // The File menu opens over the tool bar's brand; Escape closes it.
    const covered = [0, 24, 300, 90];
    await p.nativeClick(win, 15, 10);
    await sleep(1500);
    const open = await p.nativeShot(win, "recovery-menu-open");
    assert.ok(differing(before, open, covered) > 1000, "the menu covered the tool bar");
    await p.nativeKeys(win, "Escape");
    await sleep(1500);
    const after = await p.nativeShot(win, "recovery-menu-after");
    assert.equal(differing(before, after, covered), 0, `what the menu covered is drawn again (${after})`);
  } finally {
    await p.close();
  }
});
