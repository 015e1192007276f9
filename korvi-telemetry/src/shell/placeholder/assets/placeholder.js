// A small page of the shell's own, shown until the program's page is built: it shows the
// status line, the reader and the channels of each view, and asks for points and projects
// the way the page does.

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

function decodeSeries(buffer) {
  const a = new Float64Array(buffer);
  const out = new Map();
  for (let p = 0; p + 1 < a.length; ) {
    const n = a[p + 1];
    out.set(a[p], { x: a.subarray(p + 2, p + 2 + n), y: a.subarray(p + 2 + n, p + 2 + 2 * n) });
    p += 2 + 2 * n;
  }
  return out;
}

function setText(id, text) {
  const element = document.getElementById(id);
  if (element.textContent !== text) element.textContent = text;
}

let asking = false;
let lastProjectsRev = null;

async function render(view) {
  setText("status", view.status || "");
  const reader = view.reader;
  setText("reader", reader ? `${reader.name ?? "Reader"} · ${view.link?.phase ?? ""}` : `No reader · ${view.link?.phase ?? ""}`);
  const channels = (view.channels ?? []).filter((c) => c.points > 0);
  if (!asking) {
    asking = true;
    try {
      const points = decodeSeries(await invoke("series", {
        query: { channels: channels.map((c) => c.id), range: null, points: 64, average_seconds: 0 },
      }));
      const rows = (view.channels ?? []).map((c) => {
        const p = points.get(c.id);
        const latest = p && p.y.length ? p.y[p.y.length - 1].toFixed(2) : "—";
        return `<tr><td>${escapeHtml(c.name ?? "Ch " + c.id)}</td><td>${c.points}</td><td>${latest}</td></tr>`;
      });
      document.querySelector("#channels tbody").innerHTML = rows.join("");
    } catch (e) {
      setText("status", `${view.status || ""} (${e.message})`);
    } finally {
      asking = false;
    }
  }
  const rev = view.cloud?.projects_rev ?? null;
  if (rev !== lastProjectsRev) {
    lastProjectsRev = rev;
    const projects = await invoke("projects").catch(() => null);
    setText("projects", projects ? `${projects.length} projects in the account` : "");
  }
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

await listen("state", render);
await listen("menu", (id) => {
  if (id === "about") invoke("plugin:app|version").then((v) => invoke("plugin:dialog|message", { message: `KORVI Vovuduviv ${v}`, title: "About KORVI Vovuduviv" }));
});
render(await invoke("snapshot"));
