// The Settings page's account of what the service itself does: monitoring as
// the auto-scan routes report it, and the discovery options it was started
// with. Kept apart from the desktop interface's preferences, which the service
// only stores.
import { api } from "./api.js";
import { h, replace, errorBox, loading, field, kv, fmtTime } from "./dom.js";

function monitoringBox(box, a) {
  const msg = h("p", { role: "status" });
  const [intW, intIn] = field("Interval (minutes)", { type: "number", min: 1, max: 100000, value: a.intervalMinutes || 5, id: "autoscan-interval" });
  const toggle = h("button", { type: "button", id: "autoscan-toggle" }, a.enabled ? "Turn auto-scan off" : "Turn auto-scan on");
  toggle.addEventListener("click", async () => {
    toggle.disabled = true;
    try {
      const next = a.enabled
        ? await api("/api/autoscan/disable", { method: "POST" })
        : await api("/api/autoscan/enable", { method: "POST", body: { intervalMinutes: Number(intIn.value) || 5 } });
      monitoringBox(box, next);
    } catch (e) {
      replace(msg, errorBox(e, "Not changed"));
      toggle.disabled = false;
    }
  });
  replace(box, kv([["Monitoring", h("span", { id: "autoscan-state" }, a.enabled ? `on, every ${a.intervalMinutes} min` : "off")],
    ["Last scan", a.lastScan ? fmtTime(a.lastScan) : "never"], ["Next scan", a.nextScan ? fmtTime(a.nextScan) : "—"]]),
  h("div", { class: "row" }, a.enabled ? null : intW, toggle), msg);
}

const onOff = (v) => (v ? "on" : "off");

function discoveryList(d) {
  return [
    kv([
      ["Silent hosts", onOff(d.silentHosts)],
      ["Scan concurrency", String(d.scanConcurrency)],
      ["Gone after", d.departureMisses === 1 ? "1 missed cycle" : `${d.departureMisses} missed cycles`],
      ["Whole subnet", onOff(d.wholeSubnet)],
    ]),
    h("p", { class: "muted" }, "Set on the service's command line (--silent-hosts, --scan-concurrency, --departure-misses, --whole-subnet); they hold until it is restarted with others."),
  ];
}

// A panel with the two parts; each loads on its own.
export function servicePanel() {
  const monitoring = h("div", { id: "service-monitoring" }, loading());
  const discovery = h("div", { id: "service-discovery" }, loading());
  const sec = h("section", { class: "panel", id: "service-state" }, h("h2", null, "This service"),
    h("p", { class: "muted" }, "What the service does now. Changes here act at once."),
    h("h3", null, "Monitoring"), monitoring, h("h3", null, "Discovery options"), discovery);
  const load = Promise.all([
    api("/api/autoscan/status").then((a) => monitoringBox(monitoring, a), (e) => replace(monitoring, errorBox(e))),
    api("/api/dashboard/service").then((s) => replace(discovery, ...discoveryList(s.discovery)), (e) => replace(discovery, errorBox(e))),
  ]);
  return [sec, load];
}
