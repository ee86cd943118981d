// The Settings page's panel of notification sinks: what the command line set up,
// how each is doing, and a test message per sink.
import { api, seg } from "./api.js";
import { h, replace, errorBox, loading, kv, fmtTime } from "./dom.js";

function yesNo(v) {
  return v === true ? "yes" : v === false ? "no" : "not yet known";
}

function sinkCard(s, reload) {
  const msg = h("p", { role: "status" });
  const test = h("button", { type: "button", class: "secondary", "data-sink": String(s.id) }, "Send a test message");
  test.addEventListener("click", async () => {
    test.disabled = true;
    replace(msg, "Sending…");
    try {
      const r = await api(`/api/dashboard/notify/sinks/${seg(s.id)}/test`, { method: "POST" });
      await reload();
      // The panel was redrawn: the answer goes to the new card's status line.
      const line = document.querySelector(`[data-sink-status="${s.id}"]`);
      if (line) replace(line, r.delivered ? h("span", { class: "ok" }, "Test message delivered.")
        : h("span", { class: "error", role: "alert" }, `Not delivered: ${r.error || "no reason given"}`));
    } catch (e) {
      replace(msg, errorBox(e, "Not sent"));
      test.disabled = false;
    }
  });
  msg.setAttribute("data-sink-status", String(s.id));
  return h("div", { class: "sink", "data-sink-card": String(s.id) },
    h("h3", null, `${s.kind}: ${s.destination}`),
    kv([["Connected", yesNo(s.connected)], ["Last delivery", s.lastDelivery ? fmtTime(s.lastDelivery) : "none yet"],
      ["Waiting to be sent", s.backlog === null ? "—" : String(s.backlog)], ["Last error", s.lastError || "none"]]),
    h("div", { class: "row" }, test), msg);
}

// Fills `box` and keeps it current while the page is shown.
export async function sinksPanel(box) {
  const reload = async () => {
    try {
      const r = await api("/api/dashboard/notify/sinks");
      const cards = r.sinks.map((s) => sinkCard(s, reload));
      replace(box, cards.length ? h("div", { id: "sink-list" }, ...cards)
        : h("p", { class: "muted", id: "sink-list" }, "No sink is set up: start the service with --webhook, --ntfy or --mqtt."));
    } catch (e) {
      replace(box, errorBox(e));
    }
  };
  replace(box, loading());
  await reload();
}

// Said beside the desktop interface's own notification choices.
export const desktopNotice =
  "These notification choices belong to the desktop interface: the service stores them for it and sends nothing by them. " +
  "The service's own notifications are the sinks below, set on its command line.";
