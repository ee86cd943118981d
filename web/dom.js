// Element building. Strings given as children always become text nodes, so
// whatever a device calls itself is shown, never parsed. Attributes take only
// values the page itself writes.

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  apply(el, props);
  append(el, children);
  return el;
}

const SVG_NS = "http://www.w3.org/2000/svg";

export function s(tag, props, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  apply(el, props);
  append(el, children);
  return el;
}

function apply(el, props) {
  if (!props) return;
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith("on") && typeof v === "function") {
      el.addEventListener(k.slice(2), v);
    } else if (k === "class") {
      el.setAttribute("class", Array.isArray(v) ? v.filter(Boolean).join(" ") : v);
    } else if (k === "dataset") {
      Object.assign(el.dataset, v);
    } else if (k === "value" || k === "checked" || k === "disabled" || k === "selected") {
      el[k] = v;
    } else {
      el.setAttribute(k, v === true ? "" : String(v));
    }
  }
}

export function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

export function replace(el, ...children) {
  clear(el);
  return append(el, children);
}

// An API failure in words, where the content would have been.
export function errorBox(err, what) {
  const msg = err && err.message ? err.message : String(err);
  return h("p", { class: "error", role: "alert" }, what ? `${what}: ${msg}` : msg);
}

export function loading(what = "Loading…") {
  return h("p", { class: "muted", role: "status" }, what);
}

// A section that loads on its own: its body shows "Loading", then the content
// or the failure, so one broken route never blanks the page.
export function panel(title, load, { cls } = {}) {
  const body = h("div", { class: "panel-body" }, loading());
  const sec = h("section", { class: ["panel", cls] }, h("h2", null, title), body);
  const run = async () => {
    try {
      const content = await load(body, run);
      if (content !== undefined) replace(body, content);
    } catch (e) {
      if (e && e.name === "AbortError") return;
      replace(body, errorBox(e));
    }
  };
  sec.reload = run;
  sec.ready = run();
  return sec;
}

export function table(headers, rows, { caption, cls } = {}) {
  return h("div", { class: "table-wrap" },
    h("table", { class: cls },
      caption ? h("caption", null, caption) : null,
      h("thead", null, h("tr", null, headers.map((t) => h("th", { scope: "col" }, t)))),
      h("tbody", null, rows.map((r) => h("tr", null, r.map((c) => h("td", null, c)))))));
}

export function kv(pairs) {
  return h("dl", { class: "kv" }, pairs.map(([k, v]) => [h("dt", null, k), h("dd", null, v ?? "—")]));
}

let uid = 0;
export function fieldId() {
  uid += 1;
  return `f${uid}`;
}

// A labelled input; returns [wrapper, input].
export function field(label, props = {}) {
  const id = props.id || fieldId();
  const input = h(props.tag || "input", { ...props, tag: undefined, id });
  const wrap = h("div", { class: props.type === "checkbox" ? "field check" : "field" },
    props.type === "checkbox" ? [input, h("label", { for: id }, label)] : [h("label", { for: id }, label), input]);
  return [wrap, input];
}

export function select(label, options, value) {
  const id = fieldId();
  const sel = h("select", { id }, options.map(([v, t]) => h("option", { value: v, selected: v === value }, t)));
  return [h("div", { class: "field" }, h("label", { for: id }, label), sel), sel];
}

// --- formatting -------------------------------------------------------------

export function parseTime(text) {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

export function fmtTime(text) {
  const t = parseTime(text);
  if (t === null) return text || "—";
  return new Date(t).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function ago(text, now = Date.now()) {
  const t = parseTime(text);
  if (t === null) return text || "—";
  const sec = Math.round((now - t) / 1000);
  if (sec < 0) return "in " + span(-sec);
  if (sec < 45) return "just now";
  return span(sec) + " ago";
}

function span(sec) {
  if (sec < 90) return `${sec} s`;
  const min = Math.round(sec / 60);
  if (min < 90) return `${min} min`;
  const hr = Math.round(min / 60);
  if (hr < 36) return `${hr} h`;
  return `${Math.round(hr / 24)} days`;
}

export function num(v, digits = 1) {
  return typeof v === "number" && Number.isFinite(v) ? v.toFixed(digits) : "—";
}

export function yesNo(b) {
  return b ? "yes" : "no";
}

// A MAC whose first octet has the locally administered bit set is one the
// device made up (phones randomise theirs per network).
export function isPrivateMac(mac) {
  const m = /^([0-9a-f]{2})[:-]/i.exec(mac || "");
  return !!m && (parseInt(m[1], 16) & 0x02) !== 0;
}

export function deviceHash(id) {
  return "#/device/" + encodeURIComponent(String(id));
}

// The settings' theme, where it names one; otherwise the system's preference.
export function applyTheme(theme) {
  const root = document.documentElement;
  if (theme === "light" || theme === "dark") root.dataset.theme = theme;
  else delete root.dataset.theme;
}
