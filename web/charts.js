// Small SVG pictures of our own: type icons, bar and line charts, the
// presence strip. Labels are text nodes (<title>, <text>), never markup.
import { s } from "./dom.js";

export const TYPES = ["phone", "computer", "tablet", "tv", "router", "iot", "printer", "camera", "console", "unknown"];
export const TYPE_LABELS = {
  phone: "Phone", computer: "Computer", tablet: "Tablet", tv: "TV", router: "Router", iot: "Smart device",
  printer: "Printer", camera: "Camera", console: "Game console", unknown: "Unknown",
};

// 24x24 outlines, drawn with the current text colour.
const ICONS = {
  phone: "M8 2h8a1 1 0 0 1 1 1v18a1 1 0 0 1-1 1H8a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1zM11 19h2",
  computer: "M3 4h18v12H3zM8 20h8M12 16v4",
  tablet: "M5 3h14a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zM11 18h2",
  tv: "M2 5h20v12H2zM7 21l3-4M17 21l-3-4",
  router: "M3 13h18v6H3zM7 16h1M11 16h1M8 13l-3-8M16 13l3-8",
  iot: "M12 14a2 2 0 1 0 0-4a2 2 0 0 0 0 4zM7.8 7.8a6 6 0 0 0 0 8.4M16.2 7.8a6 6 0 0 1 0 8.4M4.9 4.9a10 10 0 0 0 0 14.2M19.1 4.9a10 10 0 0 1 0 14.2",
  printer: "M6 9V3h12v6M6 18H3v-9h18v9h-3M6 14h12v7H6z",
  camera: "M3 7h4l2-3h6l2 3h4v13H3zM12 17a4 4 0 1 0 0-8a4 4 0 0 0 0 8z",
  console: "M6 8h12a4 4 0 0 1 4 4v1a4 4 0 0 1-7 2.6H9A4 4 0 0 1 2 13v-1a4 4 0 0 1 4-4zM7 11v3M5.5 12.5h3M16 12h.01M18 13.5h.01",
  unknown: "M12 22a10 10 0 1 0 0-20a10 10 0 0 0 0 20zM9.1 9a3 3 0 0 1 5.8 1c0 2-3 2.5-3 4.5M12 17.5h.01",
};

export function icon(type, cls = "icon") {
  const d = ICONS[type] || ICONS.unknown;
  return s("svg", { class: cls, viewBox: "0 0 24 24", "aria-hidden": "true", focusable: "false" },
    s("path", { d }));
}

export function iconPath(type) {
  return ICONS[type] || ICONS.unknown;
}

// Bars of values[i] over labels[i]; stacks: [{name, cls, values}].
export function barChart({ labels, stacks, title, height = 160, tickEvery = 1 }) {
  const n = labels.length;
  const W = 800, H = height, padL = 30, padB = 22, padT = 8;
  const totals = labels.map((_, i) => stacks.reduce((a, st) => a + (st.values[i] || 0), 0));
  const max = Math.max(1, ...totals);
  const bw = (W - padL - 4) / Math.max(1, n);
  const y = (v) => padT + (H - padT - padB) * (1 - v / max);
  const svg = s("svg", { class: "chart", viewBox: `0 0 ${W} ${H}`, role: "img" }, s("title", null, title));
  svg.append(s("line", { class: "axis", x1: padL, y1: y(0), x2: W, y2: y(0) }));
  svg.append(s("text", { class: "tick", x: padL - 4, y: y(max) + 4, "text-anchor": "end" }, String(max)));
  svg.append(s("text", { class: "tick", x: padL - 4, y: y(0), "text-anchor": "end" }, "0"));
  labels.forEach((lab, i) => {
    let base = 0;
    const x = padL + i * bw + 1;
    for (const st of stacks) {
      const v = st.values[i] || 0;
      if (v > 0) {
        svg.append(s("rect", { class: ["bar", st.cls], x, y: y(base + v), width: Math.max(1, bw > 4 ? bw - 2 : bw - 0.5), height: y(base) - y(base + v) },
          s("title", null, `${lab}: ${v} ${st.name}`)));
      }
      base += v;
    }
    if (i % tickEvery === 0) {
      svg.append(s("text", { class: "tick", x: x + bw / 2, y: H - 6, "text-anchor": "middle" }, lab));
    }
  });
  return svg;
}

// Lines through points; series: [{name, cls, values}] over labels (oldest first).
export function lineChart({ labels, series, title, unit = "", height = 180 }) {
  const W = 600, H = height, padL = 44, padB = 22, padT = 10, padR = 10;
  const all = series.flatMap((x) => x.values).filter((v) => Number.isFinite(v));
  const max = Math.max(1, ...all);
  const n = labels.length;
  const x = (i) => padL + (n <= 1 ? (W - padL - padR) / 2 : (i * (W - padL - padR)) / (n - 1));
  const y = (v) => padT + (H - padT - padB) * (1 - v / max);
  const svg = s("svg", { class: "chart", viewBox: `0 0 ${W} ${H}`, role: "img" }, s("title", null, title));
  svg.append(s("line", { class: "axis", x1: padL, y1: y(0), x2: W - padR, y2: y(0) }));
  svg.append(s("text", { class: "tick", x: padL - 4, y: y(max) + 4, "text-anchor": "end" }, `${max.toFixed(0)}${unit}`));
  svg.append(s("text", { class: "tick", x: padL - 4, y: y(0), "text-anchor": "end" }, "0"));
  for (const se of series) {
    const pts = se.values.map((v, i) => `${x(i).toFixed(1)},${y(Number.isFinite(v) ? v : 0).toFixed(1)}`);
    svg.append(s("polyline", { class: ["line", se.cls], points: pts.join(" ") }));
    se.values.forEach((v, i) => svg.append(s("circle", { class: ["dot", se.cls], cx: x(i), cy: y(Number.isFinite(v) ? v : 0), r: 3 },
      s("title", null, `${labels[i]}: ${Number.isFinite(v) ? v.toFixed(1) : "—"}${unit} ${se.name}`))));
  }
  return svg;
}

// Online spans in [from, to] from a device's joined/left events (newest first
// as the service gives them). Before the first event in the window the state is
// the one the last earlier event left; with none, the opposite of the first.
export function presenceSpans(events, from, to, onlineNow) {
  const evs = events
    .map((e) => ({ t: Date.parse(e.timestamp), type: e.eventType }))
    .filter((e) => !Number.isNaN(e.t) && (e.type === "joined" || e.type === "left"))
    .sort((a, b) => a.t - b.t);
  let state;
  const before = evs.filter((e) => e.t <= from);
  const inside = evs.filter((e) => e.t > from && e.t <= to);
  if (before.length) state = before[before.length - 1].type === "joined";
  else if (inside.length) state = inside[0].type !== "joined";
  else state = !!onlineNow;
  const spans = [];
  let start = state ? from : null;
  for (const e of inside) {
    if (e.type === "joined" && start === null) start = e.t;
    if (e.type === "left" && start !== null) {
      spans.push([start, e.t]);
      start = null;
    }
  }
  if (start !== null) spans.push([start, to]);
  return spans;
}

export function presenceStrip(events, hours, onlineNow, now = Date.now()) {
  const to = now, from = now - hours * 3600e3;
  const spans = presenceSpans(events, from, to, onlineNow);
  const W = 600, H = 24;
  const x = (t) => ((t - from) / (to - from)) * W;
  const pct = Math.round((spans.reduce((a, [b, e]) => a + (e - b), 0) / (to - from)) * 100);
  const svg = s("svg", { class: "strip", viewBox: `0 0 ${W} ${H}`, role: "img", preserveAspectRatio: "none" },
    s("title", null, `Online ${pct}% of the last ${hours} hours`),
    s("rect", { class: "strip-off", x: 0, y: 0, width: W, height: H }));
  for (const [b, e] of spans) {
    svg.append(s("rect", { class: "strip-on", x: x(b), y: 0, width: Math.max(1, x(e) - x(b)), height: H }));
  }
  return { svg, pct };
}
