// A viewport slider: a track with a middle part and two handles showing which part of the
// full range is in view; dragging or keys change the view, and the owner applies it.
import { moveView } from "./layout.js";

const NAMES = {
  x: ["Start of the", "The", "End of the"],
  y: ["Bottom of the", "The", "Top of the"],
};

export class ViewportSlider {
  // axis "x" or "y"; least(full) gives the least span; onChange(view, part) applies a view.
  constructor({ axis, label, least, onChange }) {
    this.axis = axis;
    this.least = least;
    this.onChange = onChange;
    this.full = [0, 1];
    this.view = [0, 1];
    this.drag = null;
    this.el = document.createElement("div");
    this.el.className = `viewport ${axis}`;
    const [a, b, c] = NAMES[axis];
    this.mid = this.part("vp-mid", `${b} ${label}`, "mid");
    this.start = this.part("vp-start", `${a} ${label}`, "start");
    this.end = this.part("vp-end", `${c} ${label}`, "end");
    this.el.append(this.mid, this.start, this.end);
    this.el.addEventListener("pointerdown", (e) => this.press(e));
    this.el.addEventListener("pointermove", (e) => this.move(e));
    const stop = (e) => {
      if (!this.drag) return;
      this.drag = null;
      this.el.classList.remove("dragging");
      try {
        if (this.el.hasPointerCapture(e.pointerId)) this.el.releasePointerCapture(e.pointerId);
      } catch {
        /* nothing captured */
      }
    };
    this.el.addEventListener("pointerup", stop);
    this.el.addEventListener("pointercancel", stop);
    this.el.addEventListener("lostpointercapture", stop);
  }

  part(cls, label, name) {
    const node = document.createElement("div");
    node.className = cls;
    node.tabIndex = 0;
    node.setAttribute("role", "slider");
    node.setAttribute("aria-label", label);
    node.setAttribute("aria-orientation", this.axis === "x" ? "horizontal" : "vertical");
    node.dataset.part = name;
    node.addEventListener("keydown", (e) => this.key(e, name));
    return node;
  }

  span() {
    return this.full[1] - this.full[0];
  }

  // The pointer's place along the track, 0 at the start (left or bottom), 1 at the end.
  fraction(e) {
    const r = this.el.getBoundingClientRect();
    if (this.axis === "x") return r.width > 0 ? (e.clientX - r.left) / r.width : 0;
    return r.height > 0 ? (r.bottom - e.clientY) / r.height : 0;
  }

  length() {
    const r = this.el.getBoundingClientRect();
    return this.axis === "x" ? r.width : r.height;
  }

  apply(part, d, snap, view = this.view) {
    const next = moveView(part, view, d, snap, this.full, this.least(this.full));
    this.view = next;
    this.onChange(next, part);
    this.paint(this.full, this.view);
  }

  key(e, name) {
    const span = this.view[1] - this.view[0];
    let sign = 0;
    if (e.key === "ArrowLeft" || e.key === "ArrowDown") sign = -1;
    else if (e.key === "ArrowRight" || e.key === "ArrowUp") sign = 1;
    if (!sign || !(this.span() > 0)) return;
    e.preventDefault();
    this.apply(name, sign * span * 0.05, 0);
  }

  press(e) {
    if (e.button !== 0 || !(this.span() > 0)) return;
    let name = e.target?.dataset?.part;
    let part = e.target;
    if (!name) {
      // A press on the bare track centres the view there and drags it.
      const span = this.view[1] - this.view[0];
      const t = this.full[0] + this.fraction(e) * this.span();
      const lo = Math.max(this.full[0], Math.min(t - span / 2, this.full[1] - span));
      this.view = [lo, lo + span];
      this.onChange(this.view, "mid");
      this.paint(this.full, this.view);
      name = "mid";
      part = this.mid;
    }
    e.preventDefault();
    this.drag = {
      name,
      from: this.fraction(e),
      view: [...this.view],
      atEnd: this.full[1] - this.view[1] <= this.span() * 1e-6,
    };
    this.el.classList.add("dragging");
    try {
      this.el.setPointerCapture(e.pointerId);
    } catch {
      /* the pointer may already be gone */
    }
    part.focus();
  }

  move(e) {
    const d = this.drag;
    if (!d) return;
    const span = this.span();
    const delta = (this.fraction(e) - d.from) * span;
    const snap = (8 / Math.max(1, this.length())) * span;
    let view = d.view;
    // A window that reached the end grows with the recording while its start is dragged.
    if (d.name === "start" && d.atEnd) view = [d.view[0], this.full[1]];
    this.apply(d.name, delta, snap, view);
  }

  paint(full, view) {
    if (full) this.full = [full[0], full[1]];
    const [f0, f1] = this.full;
    const span = f1 - f0;
    let [a, b] = view ?? this.full;
    a = Math.max(f0, Math.min(a, f1));
    b = Math.max(a, Math.min(b, f1));
    if (!this.drag) this.view = [a, b];
    const p0 = span > 0 ? ((a - f0) / span) * 100 : 0;
    const p1 = span > 0 ? ((b - f0) / span) * 100 : 100;
    const pos = this.axis === "x" ? ["left", "right"] : ["bottom", "top"];
    const set = (node, prop, value) => {
      if (node.style[prop] !== value) node.style[prop] = value;
    };
    set(this.mid, pos[0], `${p0}%`);
    set(this.mid, pos[1], `${100 - p1}%`);
    set(this.start, pos[0], `${p0}%`);
    set(this.end, pos[0], `${p1}%`);
    const eps = span * 1e-6;
    this.el.classList.toggle("zoomed", a - f0 > eps || f1 - b > eps);
    const aria = (node, now) => {
      node.setAttribute("aria-valuemin", f0.toFixed(1));
      node.setAttribute("aria-valuemax", f1.toFixed(1));
      node.setAttribute("aria-valuenow", now.toFixed(1));
    };
    aria(this.start, a);
    aria(this.mid, (a + b) / 2);
    aria(this.end, b);
  }
}
