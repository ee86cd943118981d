import { api } from "./api.js";
import { h, replace, panel, kv, errorBox, ago, fmtTime, num } from "./dom.js";

export async function render(main) {
  const timers = [];
  main.append(h("h1", null, "Overview"));

  const summary = panel("Network", async () => {
    const sm = await api("/api/summary");
    const stat = (v, label) => h("div", { class: "stat" }, h("div", { class: "big" }, String(v)), h("div", { class: "label" }, label));
    return [
      h("div", { class: "stats" }, stat(sm.totalDevices, "devices"), stat(sm.onlineDevices, "online"),
        stat(sm.newDevices, "new"), stat(sm.blockedDevices, "blocked")),
      h("hr", { class: "muted" }),
      kv([["Network", sm.networkName], ["Gateway", sm.gatewayIp], ["This machine", sm.localIp],
        ["Internet", sm.internetStatus === "connected" ? "connected" : "not connected"]]),
    ];
  });

  const scanBox = h("div", { class: "scan-state", role: "status", "aria-live": "polite" });
  const scanBtn = h("button", { type: "button", id: "scan-now" }, "Scan now");
  let polling = null;
  const showRunning = () => {
    replace(scanBox, h("p", { class: "running" }, "A scan is running…"), h("progress", { "aria-label": "Scan progress" }));
    scanBtn.disabled = true;
  };
  const poll = () => {
    if (polling) return;
    polling = setInterval(async () => {
      try {
        const st = await api("/api/scan/status");
        if (!st.isScanning) stopPoll();
      } catch { /* the scan call itself reports */ }
    }, 1000);
    timers.push(() => clearInterval(polling));
  };
  const stopPoll = () => {
    if (polling) clearInterval(polling);
    polling = null;
    scanBtn.disabled = false;
  };
  scanBtn.addEventListener("click", async () => {
    showRunning();
    poll();
    try {
      const r = await api("/api/scan", { method: "POST" });
      replace(scanBox, h("p", { class: "ok scan-result" },
        `Scan finished: ${r.devices.length} device${r.devices.length === 1 ? "" : "s"} found in ${(r.durationMs / 1000).toFixed(1)} s.`));
      summary.reload();
    } catch (e) {
      replace(scanBox, e.status === 409 ? h("p", { class: "warn", role: "alert" }, "A scan is already running.") : errorBox(e, "The scan failed"));
    } finally {
      stopPoll();
    }
  });
  const scan = panel("Scan", async () => {
    const st = await api("/api/scan/status");
    if (st.isScanning) {
      showRunning();
      poll();
    } else {
      replace(scanBox, h("p", { class: "muted" }, "No scan is running."));
    }
    return [scanBox, scanBtn];
  });

  const auto = panel("Auto-scan", async () => {
    const a = await api("/api/autoscan/status");
    return kv([["State", a.enabled ? `on, every ${a.intervalMinutes} min` : "off"],
      ["Last scan", a.lastScan ? `${fmtTime(a.lastScan)} (${ago(a.lastScan)})` : "never"],
      ["Next scan", a.nextScan ? `${fmtTime(a.nextScan)} (${ago(a.nextScan)})` : "—"],
      ["Scans so far", String(a.totalScans)]]);
  });

  const sec = panel("Security", async () => {
    const s = await api("/api/security");
    if (!s.grade) return [h("p", { class: "muted" }, "No security check has run yet."), h("a", { href: "#/security" }, "Run one")];
    return [h("div", { class: ["grade", s.grade] }, s.grade), h("p", null, `Score ${s.score} of 100`), h("a", { href: "#/security" }, "The checks")];
  });

  const speed = panel("Last speed test", async () => {
    const hist = await api("/api/speedtest/history");
    const last = hist.results[0];
    if (!last) return [h("p", { class: "muted" }, "No speed test yet."), h("a", { href: "#/speed" }, "Run one")];
    return [kv([["Download", `${num(last.download)} Mbit/s`], ["Upload", `${num(last.upload)} Mbit/s`],
      ["Ping", `${num(last.ping)} ms`], ["When", fmtTime(last.timestamp)]]), h("a", { href: "#/speed" }, "History")];
  });

  const alerts = panel("Unread alerts", async () => {
    const a = await api("/api/alerts?unreadOnly=true&limit=5");
    if (!a.unreadCount) return h("p", { class: "muted" }, "No unread alerts.");
    return [h("p", null, `${a.unreadCount} unread`),
      h("ul", { class: "alert-list" }, a.alerts.map((al) => h("li", null, h("strong", null, al.title), " — ", al.message, " ", h("span", { class: "muted" }, ago(al.timestamp))))),
      h("a", { href: "#/alerts" }, "All alerts")];
  });

  main.append(h("div", { class: "grid" }, summary, scan, auto, sec, speed, alerts));
  await Promise.all([summary, scan, auto, sec, speed, alerts].map((p) => p.ready));
  return () => timers.forEach((t) => t());
}
