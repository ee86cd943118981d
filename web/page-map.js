import { api } from "./api.js";
import { h, s, errorBox, deviceHash } from "./dom.js";
import { iconPath, TYPES, TYPE_LABELS } from "./charts.js";
import { loadDevices } from "./devices-data.js";

// The most device dots a group draws; the rest are counted.
const PER_GROUP = 40;

export async function render(main) {
  main.append(h("h1", null, "Map"));
  let rows, sm;
  try {
    [rows, sm] = await Promise.all([loadDevices().then((r) => r.rows), api("/api/summary")]);
  } catch (e) {
    main.append(errorBox(e, "The map could not be drawn"));
    return;
  }
  const W = 1000, H = 720, cx = W / 2, cy = H / 2;
  const svg = s("svg", { class: "map", viewBox: `0 0 ${W} ${H}`, role: "group", "aria-label": "Network map", id: "network-map" });
  const gw = rows.find((r) => r.ip === sm.gatewayIp);
  const me = rows.find((r) => r.ip === sm.localIp);
  const rest = rows.filter((r) => r !== gw && r !== me);
  const groups = TYPES.map((t) => ({ type: t, rows: rest.filter((r) => r.type === t) })).filter((g) => g.rows.length);

  const hub = (x, y, label, ip, row) => {
    const g = s("g", { class: "hubnode" },
      s("circle", { class: "hub", cx: x, cy: y, r: 22 }),
      s("text", { class: "hlabel", x, y: y + 38, "text-anchor": "middle" }, label),
      s("text", { class: "hlabel mono", x, y: y + 53, "text-anchor": "middle" }, ip));
    if (!row) return g;
    const a = s("a", { href: deviceHash(row.id), class: "node " + (row.online ? "on" : "off") }, s("title", null, `${label}: ${row.display}`), g);
    return a;
  };

  const gx = cx, gy = cy - 40, mx = cx, my = cy + 70;
  svg.append(s("line", { class: "link", x1: gx, y1: gy, x2: mx, y2: my }));
  // Groups sit on a ring around the gateway; each group's devices on a small ring around its label.
  const R = 250;
  // Names beside the dots while they fit.
  const labelled = rest.length <= 30;
  groups.forEach((g, i) => {
    // Half a step off the vertical keeps every group clear of the gateway-to-machine link.
    const ang = -Math.PI / 2 + ((i + 0.5) * 2 * Math.PI) / groups.length;
    const x = cx + R * 1.45 * Math.cos(ang), y = cy + R * Math.sin(ang);
    svg.append(s("line", { class: "link", x1: gx, y1: gy, x2: x, y2: y }));
    const grp = s("g", { class: "group", "data-type": g.type });
    grp.append(s("g", { class: "gicon", transform: `translate(${x - 12},${y - 30})` }, s("path", { d: iconPath(g.type) })));
    grp.append(s("text", { class: "glabel", x, y: y + 12, "text-anchor": "middle" }, `${TYPE_LABELS[g.type]} (${g.rows.length})`));
    const shown = g.rows.slice(0, PER_GROUP);
    shown.forEach((r, j) => {
      const ring = j < 12 ? 0 : j < 28 ? 1 : 2;
      const idx = ring === 0 ? j : ring === 1 ? j - 12 : j - 28;
      const count = ring === 0 ? Math.min(12, shown.length) : ring === 1 ? Math.min(16, shown.length - 12) : shown.length - 28;
      const rr = 52 + ring * 16, a = -Math.PI / 2 + (idx * 2 * Math.PI) / count;
      const nx = x + rr * Math.cos(a), ny = y - 8 + rr * Math.sin(a);
      const node = s("a", { href: deviceHash(r.id), class: "node " + (r.online ? "on" : "off") },
        s("title", null, `${r.display} — ${r.ip} — ${r.online ? "online" : "offline"}`),
        s("circle", { cx: nx, cy: ny, r: 6 }));
      if (labelled) {
        const name = r.display.length > 18 ? r.display.slice(0, 17) + "…" : r.display;
        node.append(s("text", { class: "hlabel", x: nx + (Math.cos(a) < -0.2 ? -10 : 10), y: ny + 4,
          "text-anchor": Math.cos(a) < -0.2 ? "end" : "start" }, name));
      }
      grp.append(node);
    });
    if (g.rows.length > PER_GROUP) {
      grp.append(s("text", { class: "more", x, y: y + 100, "text-anchor": "middle" }, `+${g.rows.length - PER_GROUP} more`));
    }
    svg.append(grp);
  });
  svg.append(hub(gx, gy, "Gateway", sm.gatewayIp, gw));
  svg.append(hub(mx, my, "This machine", sm.localIp, me));

  main.append(
    h("section", { class: "panel" },
      h("div", { class: "legend" }, h("span", null, h("span", { class: "sw on" }), "online (seen by the latest scan)"),
        h("span", null, h("span", { class: "sw off" }), "offline"), h("span", null, `${rows.length} devices`)),
      svg,
      h("p", { class: "muted" }, "Select a dot to open its device; Tab moves between them.")));
}
