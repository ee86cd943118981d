import { api, seg } from "./api.js";
import { h, replace, panel, kv, errorBox, fmtTime, ago, field, select, yesNo, isPrivateMac } from "./dom.js";
import { icon, presenceStrip, TYPES, TYPE_LABELS } from "./charts.js";
import { loadDevices } from "./devices-data.js";

export async function render(main, id) {
  if (!id) {
    main.append(h("h1", null, "Device"), h("p", { class: "error", role: "alert" }, "No device was named."), h("a", { href: "#/devices" }, "All devices"));
    return;
  }
  const title = h("h1", null, "Device");
  main.append(h("p", null, h("a", { href: "#/devices" }, "← All devices")), title);

  let entry = null;
  try {
    const { rows } = await loadDevices();
    entry = rows.find((r) => r.id === id) || null;
  } catch (e) {
    main.append(errorBox(e, "The device list could not be read"));
  }
  let dev;
  try {
    dev = await api(`/api/devices/${seg(id)}`);
  } catch (e) {
    main.append(e.status === 404 ? h("p", { class: "error", role: "alert" }, "No stored device has this id.") : errorBox(e, "The device could not be read"));
    return;
  }
  let events = [];
  const evPanel = panel("Events", async () => {
    events = await api(`/api/devices/${seg(id)}/events`);
    if (!events.length) return h("p", { class: "muted" }, "No events recorded.");
    return h("div", { class: "table-wrap" }, h("table", { id: "device-events" },
      h("thead", null, h("tr", null, h("th", { scope: "col" }, "When"), h("th", { scope: "col" }, "Event"), h("th", { scope: "col" }, "Details"))),
      h("tbody", null, events.map((e) => h("tr", null, h("td", null, fmtTime(e.timestamp)), h("td", null, e.eventType), h("td", null, e.details || "—"))))));
  });

  const online = entry ? entry.online : dev.isOnline;
  const facts = h("div");
  const showFacts = (d, cn) => {
    replace(title, icon(d.deviceType), (cn && cn.customName) || d.name || d.hostname || d.ip);
    replace(facts, kv([
      ["Custom name", cn ? cn.customName : "—"], ["Icon", cn && cn.icon ? cn.icon : "—"], ["Notes", cn && cn.notes ? cn.notes : "—"],
      ["Name", d.name], ["Host name", d.hostname], ["Type", TYPE_LABELS[d.deviceType] || d.deviceType],
      ["IP", d.ip], ["MAC", [d.mac, isPrivateMac(d.mac) ? " (private, randomised address)" : ""]], ["Vendor", d.vendor],
      ["Model", d.model ?? null],
      ["Online", online ? "yes, seen by the latest scan" : `no, last seen ${ago(d.lastSeen)}`],
      ["Last seen", fmtTime(d.lastSeen)], ["First seen", fmtTime(d.firstSeen)],
      ["Open ports", d.openPorts.length ? d.openPorts.join(", ") : "none"], ["New", yesNo(d.isNew)], ["Blocked", yesNo(d.isBlocked)],
      ["Id", h("span", { class: "mono" }, d.id)],
    ]));
  };
  let custom = entry ? { customName: entry.customName, icon: entry.icon, notes: entry.notes } : null;
  if (custom && custom.customName === null) custom = null;
  showFacts(dev, custom);

  // Block / unblock.
  const blockMsg = h("span", { role: "status", class: "muted" });
  const blockBtn = h("button", { type: "button", id: "block-toggle" }, dev.isBlocked ? "Unblock" : "Block");
  blockBtn.addEventListener("click", async () => {
    blockBtn.disabled = true;
    try {
      dev = await api(`/api/devices/${seg(id)}/block`, { method: "POST", body: { blocked: !dev.isBlocked } });
      blockBtn.textContent = dev.isBlocked ? "Unblock" : "Block";
      blockMsg.textContent = dev.isBlocked ? "Blocked." : "Unblocked.";
      showFacts(dev, custom);
      evPanel.reload();
    } catch (e) {
      replace(blockMsg, errorBox(e));
    } finally {
      blockBtn.disabled = false;
    }
  });

  // Rename: name, icon, notes.
  const [nameW, nameIn] = field("Custom name", { type: "text", value: custom ? custom.customName : "", maxlength: 200, required: true });
  const icons = [["", "No icon"], ...TYPES.map((t) => [t, TYPE_LABELS[t]])];
  if (custom && custom.icon && !TYPES.includes(custom.icon)) icons.push([custom.icon, custom.icon]);
  const [iconW, iconSel] = select("Icon", icons, custom && custom.icon ? custom.icon : "");
  const [notesW, notesIn] = field("Notes", { tag: "textarea", value: custom && custom.notes ? custom.notes : "" });
  const renameMsg = h("p", { role: "status" });
  const form = h("form", { id: "rename-form" }, nameW, iconW, notesW, h("button", { type: "submit" }, "Save name"), renameMsg);
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    try {
      const cn = await api(`/api/devices/${seg(id)}/name`, { method: "POST",
        body: { name: nameIn.value, icon: iconSel.value || null, notes: notesIn.value || null } });
      custom = cn;
      showFacts(dev, custom);
      replace(renameMsg, h("span", { class: "ok" }, "Saved."));
      evPanel.reload();
    } catch (e) {
      replace(renameMsg, errorBox(e, "Not saved"));
    }
  });

  const presence = panel("Presence", async () => {
    await evPanel.ready;
    const day = presenceStrip(events, 24, online);
    const week = presenceStrip(events, 168, online);
    return [h("p", null, `Last 24 hours: online ${day.pct}%`), day.svg,
      h("p", null, `Last 7 days: online ${week.pct}%`), week.svg,
      h("p", { class: "muted" }, "Drawn from the device's joined and left events.")];
  });

  main.append(h("div", { class: "grid wide" },
    h("section", { class: "panel" }, h("h2", null, "Details"), facts, h("div", { class: "row" }, blockBtn, blockMsg)),
    h("section", { class: "panel" }, h("h2", null, "Rename"), form),
    presence), evPanel);
  await Promise.all([evPanel.ready, presence.ready]);
}
