// What the WebKitGTK tests share besides the harness: the dialog check, and a download server
// on 127.0.0.1 that the program's cloud settings point every service address at.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { dialogOpen, dialogReport, keepViews, restoreView, showView } from "./webkit-harness.mjs";

// Who signs in through the emulator switches against the server below.
export const ACCOUNT = { uid: "uid-ann", email: "ann@example.org", name: "Ann Example" };

const json = (res, value) => res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(value));

// A report's failures as lines, or the empty text.
function failures(report) {
  const lines = [];
  for (const t of report.texts) if (!t.ok) lines.push(`text “${t.text}”: ${t.why}`);
  for (const b of report.buttons) if (!b.ok) lines.push(`button “${b.label}”: ${b.why}`);
  return lines.join("\n");
}

// Waits for the dialog titled `title`, then asserts what a person must see of it: a body taller
// than zero, every text of `texts` on screen and every button reachable by the pointer.
// `selector` tells two dialogs of one title apart (a progress dialog and a prompt).
export async function assertDialogShown(p, title, texts, { selector, what = title } = {}) {
  await p.waitFor((t, s) => !!dialogOpen(t, s ?? undefined), `the dialog “${title}”`, 60000, title, selector ?? null);
  // Its layout settles within a frame or two of opening.
  await p.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const report = await p.run((t, x, s) => dialogReport(t, x, s ?? undefined), title, texts, selector ?? null);
  return assertShown(report, what);
}

function assertShown(report, what) {
  assert.ok(report, `${what} is open`);
  assert.ok(
    report.body.content > 0,
    `${what}: the body's content box is ${report.body.content} px high (dialog ${Math.round(report.dialog.height)} px)`,
  );
  assert.equal(failures(report), "", `${what}: everything of it is on screen; it reads:\n${report.text}`);
  assert.ok(report.buttons.length > 0, `${what}: it has buttons to measure`);
  return report;
}

// The engine's last View with `patch` merged in is handed to the page, and the dialog it opens
// is measured as assertDialogShown does, within the same script: the engine's next View, which
// takes it away again, cannot come in between. The engine's own View is handed back after.
// Needs keepViews (waitForViews below) first.
export async function assertViewDialog(p, patch, title, texts, { selector, what = title } = {}) {
  const report = await p.run(
    (v, t, x, s) => {
      showView(v);
      try {
        return dialogReport(t, x, s ?? undefined);
      } finally {
        restoreView();
      }
    },
    patch,
    title,
    texts,
    selector ?? null,
  );
  return assertShown(report, what);
}

// The start page's Start recording button, shown once the simulated reader is known.
export const waitForStartPage = (p, ms = 30000) =>
  p.waitFor(
    () => !!document.querySelector(".home .welcome .btn-accent:not([hidden])"),
    "Start recording, once the reader is known",
    ms,
  );

// From now on the page keeps the engine's last View; resolves once it has one.
export const waitForViews = (p) => p.waitFor(() => keepViews(), "a View from the engine", 30000);

// Clicks the button labelled `label` of the dialog titled `title`, as a person would, and
// waits until that dialog has gone when `closes`.
export async function clickInDialog(p, title, label, { closes = true, selector } = {}) {
  const button = await p.run(
    (t, l, s) =>
      [...(dialogOpen(t, s ?? undefined)?.querySelectorAll("button") ?? [])].find(
        (b) => b.textContent.trim() === l || b.getAttribute("aria-label") === l,
      ) ?? null,
    title,
    label,
    selector ?? null,
  );
  assert.ok(button, `the dialog “${title}” has a button “${label}”`);
  // A prompt takes no answer in its first moments; a person does not click that fast either.
  if (await p.run((b) => !!b.closest("dialog.prompt"), button)) await afterPromptGuard();
  await p.click(button);
  if (closes)
    await p.waitFor(
      (t, s) => !dialogOpen(t, s ?? undefined),
      `the dialog “${title}” to close`,
      30000,
      title,
      selector ?? null,
    );
}

// A prompt's buttons count only 600 ms after it opened; waits that out.
export const afterPromptGuard = () => new Promise((r) => setTimeout(r, 700));

// The download server of application and firmware updates and the account services, at the
// address every cloud service of the program is pointed at (the rest answered 404, so nothing
// leaves the machine). `projects` is the account's list of recordings, by id.
// `latest` is the application version it offers (the server's `latest` may change it later),
// `firmware` the firmware version (null: none).
export async function startDownloadServer({
  latest = null,
  firmware = null,
  image = Buffer.alloc(0),
  projects = {},
} = {}) {
  const offers = { latest };
  const md5 = createHash("md5").update(image).digest("hex");
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (offers.latest && url.pathname === "/korvi/telemetry/latest/version.txt")
      return res.writeHead(200, { "Content-Type": "text/plain" }).end(offers.latest);
    if (firmware && /^\/korvi\/firmware\/[\w.-]+\/latest\/manifest\.json$/.test(url.pathname)) {
      const manifest = {
        version: firmware,
        url: `http://127.0.0.1:${server.address().port}/firmware.bin`,
        md5,
        notes: "Steadier readings.",
      };
      return res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(manifest));
    }
    if (firmware && url.pathname === "/firmware.bin")
      return res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(image);
    // The account services: a sign-in through the emulator switches, fresh tokens, and the
    // account's list of recordings.
    if (req.method === "POST" && url.pathname === "/v1/accounts:signInWithIdp") {
      return json(res, {
        localId: ACCOUNT.uid,
        email: ACCOUNT.email,
        displayName: ACCOUNT.name,
        idToken: "id-token",
        refreshToken: "refresh-token",
        expiresIn: "3600",
      });
    }
    if (req.method === "POST" && url.pathname === "/v1/token") {
      return json(res, {
        id_token: "id-token",
        refresh_token: "refresh-token",
        expires_in: "3600",
        user_id: ACCOUNT.uid,
      });
    }
    if (req.method === "GET" && url.pathname === `/recordings/${ACCOUNT.uid}.json`) return json(res, projects);
    if (req.method === "GET" && url.pathname === `/users/${ACCOUNT.uid}/recordingPreviews`)
      return json(res, { documents: [] });
    res.writeHead(404, { "Content-Type": "text/plain" }).end("not here");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    set latest(version) {
      offers.latest = version;
    },
    // The cloud settings file that keeps every address on this server.
    settingsFile(dir) {
      const file = join(dir, "cloud-settings.json");
      const settings = {};
      for (const key of [
        "identityBase",
        "tokenBase",
        "databaseBase",
        "storageBase",
        "firestoreBase",
        "googleAuthURL",
        "googleTokenURL",
        "calibrationURL",
        "downloadOrigin",
        "analyticsURL",
      ]) {
        settings[key] = origin;
      }
      writeFileSync(file, JSON.stringify(settings));
      return file;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}
