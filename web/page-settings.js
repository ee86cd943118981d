import { api } from "./api.js";
import { accessPanels } from "./settings-access.js";
import { h, replace, errorBox, loading, field, select, kv, fmtTime, applyTheme } from "./dom.js";

function settingsForm(st) {
  const msg = h("p", { role: "status" });
  const [autoW, autoIn] = field("Scan automatically", { type: "checkbox", checked: st.autoScan, id: "set-autoscan" });
  const [intW, intIn] = field("Scan interval (minutes)", { type: "number", min: 1, max: 100000, value: st.scanInterval, required: true });
  const [n1W, n1] = field("Notify of new devices", { type: "checkbox", checked: st.notifications.newDevice });
  const [n2W, n2] = field("Notify when a device goes offline", { type: "checkbox", checked: st.notifications.deviceOffline });
  const [n3W, n3] = field("Notify of security alerts", { type: "checkbox", checked: st.notifications.securityAlerts });
  const themes = [["dark", "Dark"], ["light", "Light"], ["system", "As the system"]];
  if (!themes.some(([v]) => v === st.theme)) themes.push([st.theme, st.theme]);
  const [thW, thSel] = select("Theme", themes, st.theme);
  const [bootW, bootIn] = field("Start on boot", { type: "checkbox", checked: st.startOnBoot });
  const [trayW, trayIn] = field("Minimise to the tray", { type: "checkbox", checked: st.minimizeToTray });
  const form = h("form", { id: "settings-form" }, autoW, intW, n1W, n2W, n3W, thW, bootW, trayW, h("button", { type: "submit" }, "Save settings"), msg);
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const body = { autoScan: autoIn.checked, scanInterval: Number(intIn.value), theme: thSel.value, startOnBoot: bootIn.checked,
      minimizeToTray: trayIn.checked, notifications: { newDevice: n1.checked, deviceOffline: n2.checked, securityAlerts: n3.checked } };
    try {
      const saved = await api("/api/settings", { method: "POST", body });
      applyTheme(saved.theme);
      replace(msg, h("span", { class: "ok" }, "Saved."));
    } catch (e) {
      replace(msg, errorBox(e, "Not saved"));
    }
  });
  return form;
}

function autoScanBox(box, a) {
  const msg = h("p", { role: "status" });
  const [intW, intIn] = field("Interval (minutes)", { type: "number", min: 1, max: 100000, value: a.intervalMinutes || 5, id: "autoscan-interval" });
  const toggle = h("button", { type: "button", id: "autoscan-toggle" }, a.enabled ? "Turn auto-scan off" : "Turn auto-scan on");
  toggle.addEventListener("click", async () => {
    toggle.disabled = true;
    try {
      const next = a.enabled
        ? await api("/api/autoscan/disable", { method: "POST" })
        : await api("/api/autoscan/enable", { method: "POST", body: { intervalMinutes: Number(intIn.value) || 5 } });
      autoScanBox(box, next);
    } catch (e) {
      replace(msg, errorBox(e, "Not changed"));
      toggle.disabled = false;
    }
  });
  replace(box, kv([["State", h("span", { id: "autoscan-state" }, a.enabled ? `on, every ${a.intervalMinutes} min` : "off")],
    ["Last scan", a.lastScan ? fmtTime(a.lastScan) : "never"], ["Next scan", a.nextScan ? fmtTime(a.nextScan) : "—"]]),
  h("div", { class: "row" }, a.enabled ? null : intW, toggle), msg);
}

function cloudBox(box, c, reload) {
  const msg = h("p", { role: "status" });
  const act = (label, path, after) => {
    const b = h("button", { type: "button", class: "secondary" }, label);
    b.addEventListener("click", async () => {
      b.disabled = true;
      try {
        const r = await api(path, { method: "POST" });
        if (after) replace(msg, h("span", { class: "ok" }, after(r)));
        await reload(msg);
      } catch (e) {
        replace(msg, errorBox(e, `${label} failed`));
      } finally {
        b.disabled = false;
      }
    });
    return b;
  };
  if (c.isLoggedIn) {
    replace(box, kv([["Account", c.email || "—"], ["Sync", c.cloudSyncEnabled ? "on" : "off"], ["Last sync", c.lastSync ? fmtTime(c.lastSync) : "never"]]),
      h("div", { class: "row" },
        c.cloudSyncEnabled ? act("Turn sync off", "/api/cloud/sync/disable") : act("Turn sync on", "/api/cloud/sync/enable"),
        act("Sync now", "/api/cloud/sync", (r) => `Synced ${r.syncedDevices} devices.`),
        act("Sign out", "/api/cloud/logout")), msg);
    return;
  }
  const [eW, eIn] = field("E-mail", { type: "email", required: true, autocomplete: "username" });
  const [pW, pIn] = field("Password", { type: "password", required: true, autocomplete: "current-password" });
  const form = h("form", { id: "cloud-login" }, eW, pW, h("button", { type: "submit" }, "Sign in"), msg);
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    try {
      await api("/api/cloud/login", { method: "POST", body: { email: eIn.value, password: pIn.value } });
      await reload();
    } catch (e) {
      replace(msg, e.status === 401 ? h("span", { class: "error", role: "alert" }, "The cloud refused the sign-in or could not be reached.") : errorBox(e, "Not signed in"));
    }
  });
  replace(box, h("p", { class: "muted" }, "Not signed in."), form);
}

export async function render(main) {
  main.append(h("h1", null, "Settings"));
  const setBox = h("section", { class: "panel" }, h("h2", null, "Settings"), loading());
  const autoBox = h("div", null, loading());
  const cloud = h("div", null, loading());
  const grid = h("div", { class: "grid" }, setBox,
    h("section", { class: "panel" }, h("h2", null, "Auto-scan"), autoBox),
    h("section", { class: "panel" }, h("h2", null, "Cloud account"), cloud));
  main.append(grid);
  const loadCloud = async (keep) => {
    try {
      cloudBox(cloud, await api("/api/cloud/status"), loadCloud);
      if (keep && keep.textContent) cloud.append(keep);
    } catch (e) {
      replace(cloud, errorBox(e));
    }
  };
  await Promise.all([
    api("/api/settings").then((st) => replace(setBox, h("h2", null, "Settings"), settingsForm(st)), (e) => replace(setBox, h("h2", null, "Settings"), errorBox(e))),
    api("/api/autoscan/status").then((a) => autoScanBox(autoBox, a), (e) => replace(autoBox, errorBox(e))),
    loadCloud(),
    accessPanels().then((panels) => grid.append(...panels)),
  ]);
}
