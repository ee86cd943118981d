import { api } from "./api.js";
import { h, replace, errorBox, loading, fmtTime, select } from "./dom.js";
import { barChart } from "./charts.js";
import { loadDevices } from "./devices-data.js";

const KINDS = [["joined", "joined", ""], ["left", "left", "b2"], ["other", "other", "b3"]];

export async function render(main, param) {
  const hours = ["1", "24", "168"].includes(param) ? +param : 24;
  main.append(h("h1", null, "Timeline"));
  const [selW, sel] = select("Period", [["1", "Last hour"], ["24", "Last 24 hours"], ["168", "Last 7 days"]], String(hours));
  sel.id = "timeline-period";
  sel.addEventListener("change", () => { location.hash = "#/timeline/" + sel.value; });
  const body = h("div", null, loading());
  main.append(h("div", { class: "row" }, selW), body);

  let tl, names = new Map();
  try {
    [tl] = await Promise.all([api(`/api/timeline?hours=${hours}`),
      loadDevices().then((r) => { for (const d of r.rows) names.set(d.id, d.display); }).catch(() => {})]);
  } catch (e) {
    replace(body, errorBox(e, "The timeline could not be read"));
    return;
  }
  // Bins: five minutes for the last hour, hours otherwise.
  const binMs = hours === 1 ? 300e3 : 3600e3;
  const n = Math.round((hours * 3600e3) / binMs);
  const now = Date.now();
  const start = Math.floor(now / binMs) * binMs - (n - 1) * binMs;
  const counts = KINDS.map(() => new Array(n).fill(0));
  for (const e of tl.events) {
    const t = Date.parse(e.timestamp);
    if (Number.isNaN(t)) continue;
    const i = Math.floor((t - start) / binMs);
    if (i < 0 || i >= n) continue;
    const k = e.eventType === "joined" ? 0 : e.eventType === "left" ? 1 : 2;
    counts[k][i] += 1;
  }
  const labels = Array.from({ length: n }, (_, i) => {
    const d = new Date(start + i * binMs);
    return hours === 168 ? `${d.getDate()}/${d.getMonth() + 1} ${String(d.getHours()).padStart(2, "0")}h`
      : `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  });
  const chart = barChart({ labels, title: `Events a ${hours === 1 ? "five minutes" : "hour"}, last ${hours} h`,
    stacks: KINDS.map(([name, , cls], i) => ({ name, cls, values: counts[i] })),
    tickEvery: hours === 1 ? 2 : hours === 24 ? 3 : 24 });
  const list = tl.events.length
    ? h("div", { class: "table-wrap" }, h("table", { id: "timeline-events" },
      h("thead", null, h("tr", null, ["When", "Device", "Event", "Details"].map((t) => h("th", { scope: "col" }, t)))),
      h("tbody", null, tl.events.map((e) => h("tr", null,
        h("td", null, fmtTime(e.timestamp)),
        h("td", { class: "name" }, h("a", { href: "#/device/" + encodeURIComponent(e.deviceId) }, names.get(e.deviceId) || e.deviceId)),
        h("td", null, e.eventType), h("td", null, e.details || "—"))))))
    : h("p", { class: "muted" }, "No events in this period.");
  replace(body,
    h("section", { class: "panel" }, h("h2", null, `${tl.events.length} events in the last ${tl.periodHours} h`),
      h("div", { class: "legend" }, KINDS.map(([name, , cls]) => h("span", null, h("span", { class: ["sw", cls] }), name))), chart),
    h("section", { class: "panel" }, h("h2", null, "Events"), list));
}
