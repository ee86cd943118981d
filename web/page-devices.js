import { h, replace, errorBox, loading, select, field, ago, fmtTime, deviceHash } from "./dom.js";
import { icon, TYPES, TYPE_LABELS } from "./charts.js";
import { loadDevices } from "./devices-data.js";

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const COLUMNS = [
  { key: "display", label: "Name", cmp: (a, b) => collator.compare(a.display || "", b.display || "") },
  { key: "type", label: "Type", cmp: (a, b) => collator.compare(a.typeLabel, b.typeLabel) },
  { key: "ip", label: "IP", cmp: (a, b) => { const x = a.ipKey, y = b.ipKey; return x[0] - y[0] || (x[1] < y[1] ? -1 : x[1] > y[1] ? 1 : 0); } },
  { key: "mac", label: "MAC", cmp: (a, b) => collator.compare(a.mac || "", b.mac || "") },
  { key: "vendor", label: "Vendor", cmp: (a, b) => collator.compare(a.vendor || "", b.vendor || "") },
  { key: "model", label: "Model", cmp: (a, b) => collator.compare(a.model || "", b.model || "") },
  { key: "online", label: "Online / last seen", cmp: (a, b) => (b.online - a.online) || collator.compare(b.lastSeen || "", a.lastSeen || "") },
  { key: "firstSeen", label: "First seen", cmp: (a, b) => collator.compare(a.firstSeen || "", b.firstSeen || "") },
  { key: "ports", label: "Open ports", cmp: (a, b) => a.ports.length - b.ports.length || (a.ports[0] || 0) - (b.ports[0] || 0) },
  { key: "isNew", label: "New", cmp: (a, b) => b.isNew - a.isNew },
  { key: "blocked", label: "Blocked", cmp: (a, b) => b.blocked - a.blocked },
];

// Spreadsheets run a cell that starts with = + - @ (or tab, CR) as a formula,
// and device names are anyone's to choose. Which character splits the cells
// depends on the spreadsheet and its locale (";" in German or French Excel, tab,
// "|"), and one that ignores the quotes would start a new cell at any of them;
// so every text cell is quoted, and a formula character at the start or right
// after any such separator gets a leading quote.
const FORMULA_START = /(?<=^|[,;\t|\r\n"])[=+\-@\t\r]/g;

export function csvCell(v) {
  if (v === null || v === undefined) return "";
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  const t = String(v).replace(FORMULA_START, "'$&");
  return `"${t.replace(/"/g, '""')}"`;
}

function exportRows(rows) {
  return rows.map((r) => ({
    id: r.id, name: r.display, deviceName: r.name, customName: r.customName, hostname: r.hostname, type: r.type,
    ip: r.ip, mac: r.mac, privateMac: r.privateMac, vendor: r.vendor, model: r.model, online: r.online, lastSeen: r.lastSeen,
    firstSeen: r.firstSeen, openPorts: r.ports, isNew: r.isNew, blocked: r.blocked,
  }));
}

export function toCsv(rows) {
  const recs = exportRows(rows);
  const keys = ["id", "name", "deviceName", "customName", "hostname", "type", "ip", "mac", "privateMac", "vendor", "model", "online",
    "lastSeen", "firstSeen", "openPorts", "isNew", "blocked"];
  const lines = [keys.join(",")];
  for (const r of recs) lines.push(keys.map((k) => csvCell(Array.isArray(r[k]) ? r[k].join(" ") : r[k])).join(","));
  return lines.join("\r\n") + "\r\n";
}

function download(name, type, text) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = h("a", { href: url, download: name, class: "hidden-link" });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function deviceCells(r) {
  return [
    h("td", { class: "name" }, h("a", { href: deviceHash(r.id) }, r.display)),
    h("td", null, icon(r.type), r.typeLabel),
    h("td", { class: "mono" }, r.ip),
    h("td", { class: "mono" }, r.mac, r.privateMac ? h("span", { class: "tag private", title: "Locally administered (randomised) address" }, "private") : null),
    h("td", null, r.vendor || "—"),
    h("td", null, r.model || "—"),
    h("td", null, r.online ? h("span", { class: "dot-on" }, "online") : h("span", { class: "dot-off" }, ago(r.lastSeen))),
    h("td", null, fmtTime(r.firstSeen)),
    h("td", { class: "mono" }, r.ports.length ? r.ports.join(", ") : "—"),
    h("td", null, r.isNew ? h("span", { class: "tag new" }, "new") : "no"),
    h("td", null, r.blocked ? h("span", { class: "tag blocked" }, "blocked") : "no"),
  ];
}

export async function render(main) {
  main.append(h("h1", null, "Devices"));
  const status = h("p", { class: "muted", role: "status", id: "device-count" });
  const box = h("div", null, loading());
  main.append(box);
  let all;
  try {
    all = (await loadDevices()).rows;
  } catch (e) {
    replace(box, errorBox(e, "The devices could not be read"));
    return;
  }

  const state = { q: "", type: "", online: "", isNew: "", sort: "display", dir: 1, page: 0, size: 100 };
  const [searchW, search] = field("Search", { type: "search", placeholder: "name, IP, MAC, vendor, model", id: "device-search" });
  const [typeW, typeSel] = select("Type", [["", "All types"], ...TYPES.map((t) => [t, TYPE_LABELS[t]])], "");
  const [onW, onSel] = select("Online", [["", "All"], ["online", "Online"], ["offline", "Offline"]], "");
  const [newW, newSel] = select("New", [["", "All"], ["new", "New"], ["old", "Not new"]], "");
  const [sizeW, sizeSel] = select("Rows per page", [["50", "50"], ["100", "100"], ["250", "250"], ["500", "500"]], "100");
  const csvBtn = h("button", { type: "button", class: "secondary" }, "Export CSV");
  const jsonBtn = h("button", { type: "button", class: "secondary" }, "Export JSON");

  const head = h("tr", null, COLUMNS.map((c) => {
    const th = h("th", { scope: "col", "aria-sort": c.key === state.sort ? "ascending" : "none", dataset: { key: c.key } },
      h("button", { type: "button", class: "sort" }, c.label));
    th.firstChild.addEventListener("click", () => {
      if (state.sort === c.key) state.dir = -state.dir;
      else { state.sort = c.key; state.dir = 1; }
      for (const other of head.children) other.setAttribute("aria-sort", other.dataset.key === state.sort ? (state.dir > 0 ? "ascending" : "descending") : "none");
      state.page = 0;
      update();
    });
    return th;
  }));
  const tbody = h("tbody", { id: "device-rows" });
  const tableEl = h("table", { id: "devices-table" }, h("caption", null, "Every stored device"), h("thead", null, head), tbody);
  const prev = h("button", { type: "button", class: "secondary" }, "Previous");
  const next = h("button", { type: "button", class: "secondary" }, "Next");
  const pageInfo = h("span", { class: "muted", "aria-live": "polite" });

  let shown = all;
  const filtered = () => {
    const q = state.q.trim().toLowerCase();
    return all.filter((r) => {
      if (state.type && r.type !== state.type) return false;
      if (state.online === "online" && !r.online) return false;
      if (state.online === "offline" && r.online) return false;
      if (state.isNew === "new" && !r.isNew) return false;
      if (state.isNew === "old" && r.isNew) return false;
      if (!q) return true;
      return [r.display, r.name, r.hostname, r.customName, r.ip, r.mac, r.vendor, r.model].some((v) => v && String(v).toLowerCase().includes(q));
    });
  };
  const update = () => {
    const col = COLUMNS.find((c) => c.key === state.sort);
    shown = filtered().sort((a, b) => state.dir * col.cmp(a, b) || collator.compare(a.id, b.id));
    draw();
  };
  // Only one page of rows is in the document at a time, whatever the count.
  const draw = () => {
    const pages = Math.max(1, Math.ceil(shown.length / state.size));
    state.page = Math.min(state.page, pages - 1);
    const from = state.page * state.size;
    const slice = shown.slice(from, from + state.size);
    const frag = document.createDocumentFragment();
    for (const r of slice) frag.append(h("tr", null, deviceCells(r)));
    if (!slice.length) frag.append(h("tr", null, h("td", { colspan: COLUMNS.length, class: "muted" }, "No device matches.")));
    replace(tbody, frag);
    status.textContent = `${shown.length} of ${all.length} devices shown`;
    pageInfo.textContent = `Page ${state.page + 1} of ${pages}`;
    prev.disabled = state.page === 0;
    next.disabled = state.page >= pages - 1;
  };

  let timer = null;
  search.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.q = search.value; state.page = 0; update(); }, 120);
  });
  typeSel.addEventListener("change", () => { state.type = typeSel.value; state.page = 0; update(); });
  onSel.addEventListener("change", () => { state.online = onSel.value; state.page = 0; update(); });
  newSel.addEventListener("change", () => { state.isNew = newSel.value; state.page = 0; update(); });
  sizeSel.addEventListener("change", () => { state.size = +sizeSel.value; state.page = 0; draw(); });
  prev.addEventListener("click", () => { state.page -= 1; draw(); });
  next.addEventListener("click", () => { state.page += 1; draw(); });
  csvBtn.addEventListener("click", () => download("devices.csv", "text/csv", toCsv(shown)));
  jsonBtn.addEventListener("click", () => download("devices.json", "application/json", JSON.stringify(exportRows(shown), null, 2)));

  replace(box,
    h("div", { class: "row" }, searchW, typeW, onW, newW, sizeW, csvBtn, jsonBtn),
    status,
    h("div", { class: "table-wrap" }, tableEl),
    h("div", { class: "pager" }, prev, pageInfo, next));
  update();
  return () => clearTimeout(timer);
}
