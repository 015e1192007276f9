// The window test's page: it drives the bridge the way the program's page does and reports
// each finding on the console, which the test reads from the program's standard output.

function report(line, failed = false) {
  console.log("korvi-test: " + line);
  const item = document.createElement("li");
  item.textContent = line;
  if (failed) item.className = "fail";
  document.getElementById("results").append(item);
}
const fail = (what) => report("FAIL " + what, true);

async function invoke(name, args) {
  const response = await fetch("/ipc/" + encodeURIComponent(name), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
  if (!response.ok) throw new Error(await response.text());
  const type = response.headers.get("Content-Type") ?? "";
  return type.startsWith("application/octet-stream") ? response.arrayBuffer() : response.json();
}

const listeners = new Map();
window.__korviEvent = (name, payload) => {
  for (const handler of listeners.get(name) ?? []) handler(payload);
};
async function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(handler);
  return invoke("plugin:event|listen", { event: name });
}

async function check(what, body) {
  try {
    const detail = await body();
    report("ok " + what + (detail ? " " + detail : ""));
  } catch (e) {
    fail(what + ": " + (e?.message ?? e));
  }
}

let states = 0;
let closing = false;
let firstState;
const gotState = new Promise((resolve) => (firstState = resolve));

await check("listen", async () => {
  const id = await listen("state", (view) => {
    states += 1;
    document.getElementById("status").textContent = view.status;
    if (states === 1) firstState(view);
    // Closing may ask about unsaved readings; the test keeps none.
    if (closing && view.prompt) invoke("dispatch", { command: { type: "answer_prompt", answer: { type: "discard" } } });
  });
  if (typeof id !== "number") throw new Error("listener id " + JSON.stringify(id));
});

await check("snapshot", async () => {
  const view = await invoke("snapshot");
  if (typeof view !== "object" || view === null || typeof view.status !== "string" || !("link" in view))
    throw new Error("not a view: " + JSON.stringify(view).slice(0, 200));
});

await check("series", async () => {
  const reply = await invoke("series", { query: { channels: [], points: 64, average_seconds: 0 } });
  if (!(reply instanceof ArrayBuffer)) throw new Error("not an ArrayBuffer");
  if (reply.byteLength !== 0) throw new Error(reply.byteLength + " bytes");
});

await check("projects", async () => {
  const projects = await invoke("projects");
  if (projects !== null) throw new Error(JSON.stringify(projects));
});

await check("refusal", async () => {
  try {
    await invoke("plugin:window|close");
  } catch (e) {
    if (e.message === "plugin:window|close is not allowed") return;
    throw new Error("refused with " + e.message);
  }
  throw new Error("plugin:window|close was answered");
});

await check("version", async () => {
  const version = await invoke("plugin:app|version");
  if (version !== "0.11.18") throw new Error(JSON.stringify(version));
  await invoke("plugin:window|set_title", { label: "main", value: "KORVI Vovuduviv — window test" });
});

await check("no network", async () => {
  try {
    await fetch("http://127.0.0.1:9/");
  } catch {
    return;
  }
  throw new Error("a fetch outside the page's own origin went through");
});

const view = await Promise.race([gotState, new Promise((r) => setTimeout(() => r(null), 15000))]);
if (!view) fail("no state event within 15 s");
else report("state " + JSON.stringify(view.status));

// Time for the screenshot, then the close the window's button would send.
report("ready");
setTimeout(async () => {
  closing = true;
  // The program may be gone before the answer is printed: its exit code tells the rest.
  report("closing");
  await check("dispatch", async () => {
    const answer = await invoke("dispatch", { command: { type: "request_close" } });
    if (answer !== null) throw new Error(JSON.stringify(answer));
  });
}, 3000);
