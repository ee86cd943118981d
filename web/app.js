// Hash routing over the pages; each page module exports render(main, param)
// and may return a function that stops its timers when the page is left.
import { api } from "./api.js";
import { replace, errorBox, applyTheme } from "./dom.js";
import * as overview from "./page-overview.js";
import * as devices from "./page-devices.js";
import * as device from "./page-device.js";
import * as map from "./page-map.js";
import * as timeline from "./page-timeline.js";
import * as alerts from "./page-alerts.js";
import * as security from "./page-security.js";
import * as speed from "./page-speed.js";
import * as diagnostics from "./page-diagnostics.js";
import * as settings from "./page-settings.js";
import { addSignOut } from "./access-header.js";

const PAGES = { overview, devices, device, map, timeline, alerts, security, speed, diagnostics, settings };
const main = document.getElementById("main");
let leave = null;
let generation = 0;

export async function refreshUnread() {
  const badge = document.getElementById("unread");
  try {
    const a = await api("/api/alerts?unreadOnly=true&limit=0");
    badge.hidden = !a.unreadCount;
    badge.textContent = a.unreadCount ? String(a.unreadCount) : "";
  } catch {
    badge.hidden = true;
  }
}

async function route() {
  const gen = ++generation;
  if (leave) {
    try { leave(); } catch { /* a page's cleanup never stops the next page */ }
    leave = null;
  }
  const raw = location.hash.replace(/^#\/?/, "");
  const slash = raw.indexOf("/");
  const name = slash < 0 ? raw : raw.slice(0, slash);
  let param = slash < 0 ? null : raw.slice(slash + 1);
  if (param !== null) {
    try { param = decodeURIComponent(param); } catch { /* shown as it is */ }
  }
  const page = PAGES[name] ? name : "overview";
  for (const a of document.querySelectorAll("#nav a")) {
    if (a.dataset.page === (page === "device" ? "devices" : page)) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  const link = document.querySelector(`#nav a[data-page="${page === "device" ? "devices" : page}"]`);
  document.title = `${page === "device" ? "Device" : link.firstChild.textContent.trim()} — Tarvo`;
  delete document.body.dataset.ready;
  main.dataset.page = page;
  replace(main);
  try {
    const out = await PAGES[page].render(main, param);
    if (gen !== generation) {
      if (typeof out === "function") out();
      return;
    }
    if (typeof out === "function") leave = out;
    document.body.dataset.ready = page;
  } catch (e) {
    if (gen === generation) {
      main.append(errorBox(e, "This page could not be shown"));
      document.body.dataset.ready = page;
    }
  }
  refreshUnread();
}

// A fault nobody caught still reaches the page in words.
window.addEventListener("unhandledrejection", (ev) => {
  const r = ev.reason;
  if (r && r.name === "AbortError") return;
  main.append(errorBox(r, "Something failed"));
});

window.addEventListener("hashchange", () => {
  route();
  main.focus({ preventScroll: true });
});

addSignOut(document.querySelector("header.top"));
api("/api/settings").then((st) => applyTheme(st && st.theme)).catch(() => {});
if (!location.hash) history.replaceState(null, "", "#/overview");
route();
