import { api } from "./api.js";
import { h, replace, errorBox, field, kv, num, yesNo, table } from "./dom.js";

// One form: its fields, the request it makes and how its answer is shown.
function tool(title, fields, request, show) {
  const out = h("div", { role: "status", "aria-live": "polite" });
  const inputs = fields.map(([label, props]) => field(label, props));
  const submit = h("button", { type: "submit" }, "Run");
  const form = h("form", { class: "inline" }, inputs.map(([w]) => w), submit);
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    submit.disabled = true;
    replace(out, h("p", { class: "running" }, "Running…"));
    try {
      const [path, body] = request(inputs.map(([, i]) => i.value));
      replace(out, show(await api(path, { method: "POST", body })));
    } catch (e) {
      replace(out, errorBox(e));
    } finally {
      submit.disabled = false;
    }
  });
  return h("section", { class: "panel" }, h("h2", null, title), form, out);
}

const failure = (r) => (r.error ? h("p", { class: "error" }, r.error) : null);

export async function render(main) {
  main.append(h("h1", null, "Diagnostics"));
  const ping = tool("Ping", [["Host", { type: "text", required: true, name: "host" }], ["Count", { type: "number", min: 1, max: 20, value: 4, name: "count" }]],
    ([host, count]) => ["/api/diagnostics/ping", { host, count: Number(count) || 4 }],
    (r) => [failure(r), table(["Host", "Address", "Sent", "Received", "Loss", "Min", "Average", "Max", "Success"],
      [[r.host, r.resolved_ip || "—", r.packets_sent, r.packets_received, `${num(r.packet_loss_percent, 0)}%`,
        `${num(r.min_ms, 2)} ms`, `${num(r.avg_ms, 2)} ms`, `${num(r.max_ms, 2)} ms`, yesNo(r.success)]])]);
  const trace = tool("Traceroute", [["Host", { type: "text", required: true }], ["Most hops", { type: "number", min: 1, max: 64, value: 30 }]],
    ([host, hops]) => ["/api/diagnostics/traceroute", { host, max_hops: Number(hops) || 30 }],
    (r) => [failure(r), h("p", null, `${r.total_hops} hops; destination ${r.reached_destination ? "reached" : "not reached"}`),
      table(["Hop", "Address", "Name", "Time", "Status"], r.hops.map((x) => [x.hop_number, x.ip || "*", x.hostname || "—",
        x.rtt_ms === null ? "—" : `${num(x.rtt_ms, 2)} ms`, x.status]))]);
  const dns = tool("DNS lookup", [["Name", { type: "text", required: true }], ["Record type", { type: "text", value: "A", maxlength: 10 }]],
    ([hostname, rt]) => ["/api/diagnostics/dns", { hostname, record_type: rt || "A" }],
    (r) => [failure(r), kv([["Name", r.hostname], ["Record type", r.record_type], ["Server", r.dns_server], ["Time", `${r.query_time_ms} ms`], ["Success", yesNo(r.success)]]),
      table(["Answer"], r.resolved_ips.map((ip) => [ip]))]);
  const port = tool("Port check", [["Host", { type: "text", required: true }], ["Port", { type: "number", min: 1, max: 65535, required: true }]],
    ([host, p]) => ["/api/diagnostics/port", { host, port: Number(p) }],
    (r) => [failure(r), table(["Host", "Port", "Open", "Time", "Banner"],
      [[r.host, r.port, yesNo(r.is_open), r.response_time_ms === null ? "—" : `${r.response_time_ms} ms`, r.service_banner || "—"]])]);

  const wifiOut = h("div", { role: "status" });
  const wifiBtn = h("button", { type: "button" }, "Analyse Wi-Fi");
  wifiBtn.addEventListener("click", async () => {
    wifiBtn.disabled = true;
    replace(wifiOut, h("p", { class: "running" }, "Reading…"));
    try {
      const w = await api("/api/diagnostics/wifi");
      replace(wifiOut, table(["Network", "Access point", "Channel", "Frequency", "Signal", "Quality", "Security"],
        [[w.ssid, w.bssid || "—", w.channel, `${w.frequency_mhz} MHz`, `${w.signal_strength_dbm} dBm`, `${w.signal_quality_percent}%`, w.security]]),
      h("p", { class: "muted" }, `${w.nearby_networks.length} nearby networks listed.`));
    } catch (e) {
      replace(wifiOut, e.status === 404 ? h("p", { class: "warn" }, "No Wi-Fi connection was found.") : errorBox(e));
    } finally {
      wifiBtn.disabled = false;
    }
  });
  const wifi = h("section", { class: "panel" }, h("h2", null, "Wi-Fi"), wifiBtn, wifiOut);
  main.append(h("div", { class: "grid" }, ping, trace, dns, port, wifi));
}
