import { api } from "./api.js";
import { h, replace, errorBox, loading, fmtTime, deviceHash } from "./dom.js";

export async function render(main) {
  main.append(h("h1", null, "Alerts"));
  const msg = h("p", { role: "status", class: "muted" });
  const allBtn = h("button", { type: "button", id: "read-all" }, "Mark all read");
  const body = h("div", null, loading());
  main.append(h("div", { class: "row" }, allBtn, msg), body);

  const load = async () => {
    let a;
    try {
      a = await api("/api/alerts?limit=500");
    } catch (e) {
      replace(body, errorBox(e, "The alerts could not be read"));
      return;
    }
    allBtn.disabled = a.unreadCount === 0;
    msg.textContent = `${a.unreadCount} unread of ${a.alerts.length} shown`;
    // Unread first, each part newest first (the order the service gives).
    const sorted = [...a.alerts.filter((x) => !x.isRead), ...a.alerts.filter((x) => x.isRead)];
    if (!sorted.length) {
      replace(body, h("p", { class: "muted" }, "No alerts."));
      return;
    }
    replace(body, h("div", { class: "table-wrap" }, h("table", { id: "alerts-table" },
      h("thead", null, h("tr", null, ["When", "Severity", "Alert", "Device", "State"].map((t) => h("th", { scope: "col" }, t)))),
      h("tbody", null, sorted.map((al) => {
        const btn = al.isRead ? null : h("button", { type: "button", class: "secondary mark-read" }, "Mark read");
        if (btn) btn.addEventListener("click", async () => {
          btn.disabled = true;
          try {
            await api(`/api/alerts/${Number(al.id)}/read`, { method: "POST" });
            await load();
          } catch (e) {
            replace(msg, errorBox(e, "Not marked"));
            btn.disabled = false;
          }
        });
        return h("tr", { class: al.isRead ? "read" : "unread" },
          h("td", null, fmtTime(al.timestamp)),
          h("td", { class: al.severity === "critical" || al.severity === "high" ? "bad" : al.severity === "warning" || al.severity === "medium" ? "warn" : "" }, al.severity),
          h("td", { class: "name" }, h("strong", null, al.title), h("br"), al.message),
          h("td", null, al.deviceId ? h("a", { href: deviceHash(al.deviceId) }, "Device") : "—"),
          h("td", null, al.isRead ? "read" : "unread", " ", btn));
      })))));
  };
  allBtn.addEventListener("click", async () => {
    allBtn.disabled = true;
    try {
      await api("/api/alerts/read-all", { method: "POST" });
    } catch (e) {
      replace(msg, errorBox(e, "Not marked"));
    }
    await load();
  });
  await load();
}
