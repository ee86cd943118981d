import { api } from "./api.js";
import { h, replace, errorBox, loading, fmtTime, num, kv } from "./dom.js";
import { lineChart } from "./charts.js";

export async function render(main) {
  main.append(h("h1", null, "Speed test"));
  const msg = h("div", { role: "status", "aria-live": "polite" });
  const btn = h("button", { type: "button", id: "run-speed" }, "Run a speed test");
  const hist = h("section", { class: "panel" }, loading());
  let ticker = null;
  const stopTicker = () => { if (ticker) clearInterval(ticker); ticker = null; };

  const loadHistory = async () => {
    try {
      const r = (await api("/api/speedtest/history")).results;
      if (!r.length) {
        replace(hist, h("h2", null, "History"), h("p", { class: "muted" }, "No speed test yet."));
        return;
      }
      const old = [...r].reverse();
      const labels = old.map((x) => fmtTime(x.timestamp));
      replace(hist, h("h2", null, "History"),
        h("div", { class: "legend" }, h("span", null, h("span", { class: "sw" }), "download"), h("span", null, h("span", { class: "sw b2" }), "upload")),
        lineChart({ labels, unit: " Mbit/s", title: "Download and upload of the last tests",
          series: [{ name: "download", cls: "", values: old.map((x) => x.download) }, { name: "upload", cls: "b2", values: old.map((x) => x.upload) }] }),
        h("div", { class: "table-wrap" }, h("table", { id: "speed-history" },
          h("thead", null, h("tr", null, ["When", "Download", "Upload", "Ping", "Jitter", "Server"].map((t) => h("th", { scope: "col" }, t)))),
          h("tbody", null, r.map((x) => h("tr", null, h("td", null, fmtTime(x.timestamp)), h("td", null, `${num(x.download)} Mbit/s`),
            h("td", null, `${num(x.upload)} Mbit/s`), h("td", null, `${num(x.ping)} ms`), h("td", null, `${num(x.jitter)} ms`), h("td", null, x.server)))))));
    } catch (e) {
      replace(hist, h("h2", null, "History"), errorBox(e, "The history could not be read"));
    }
  };

  btn.addEventListener("click", async () => {
    btn.disabled = true;
    const started = Date.now();
    const secs = h("span");
    replace(msg, h("p", { class: "running" }, "The speed test is running (it takes up to a minute): ", secs), h("progress", { "aria-label": "Speed test running" }));
    ticker = setInterval(() => { secs.textContent = `${Math.round((Date.now() - started) / 1000)} s`; }, 1000);
    try {
      const r = await api("/api/speedtest", { method: "POST" });
      replace(msg, h("p", { class: "ok" }, "Finished."), kv([["Download", `${num(r.download)} Mbit/s`], ["Upload", `${num(r.upload)} Mbit/s`],
        ["Ping", `${num(r.ping)} ms`], ["Jitter", `${num(r.jitter)} ms`], ["Server", r.server]]));
      await loadHistory();
    } catch (e) {
      replace(msg, errorBox(e, "The speed test failed"));
    } finally {
      stopTicker();
      btn.disabled = false;
    }
  });
  main.append(h("section", { class: "panel" }, btn, msg), hist);
  await loadHistory();
  return stopTicker;
}
