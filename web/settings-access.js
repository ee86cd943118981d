// Settings: who is signed in on the LAN listeners (sign out one or all) and the
// API tokens for scripts (created here, shown once, revocable).
import { api, seg } from "./api.js";
import { h, replace, errorBox, loading, field, table, fmtTime } from "./dom.js";

function sessionsBox(box, status) {
  const msg = h("p", { role: "status" });
  const reload = async () => {
    let list;
    try {
      list = (await api("/api/access/sessions")).sessions;
    } catch (e) {
      replace(box, errorBox(e), msg);
      return;
    }
    const rows = list.map((s) => {
      const b = h("button", { type: "button", class: "secondary" }, s.current ? "Sign out here" : "Sign out");
      b.setAttribute("aria-label", `Sign out the session from ${s.clientAddress} signed in ${fmtTime(s.createdAt)}`);
      b.addEventListener("click", async () => {
        b.disabled = true;
        try {
          await api(`/api/access/sessions/${seg(s.id)}/revoke`, { method: "POST" });
          if (s.current) location.reload();
          else await reload();
        } catch (e) {
          replace(msg, errorBox(e, "Not signed out"));
          b.disabled = false;
        }
      });
      return [fmtTime(s.createdAt), s.clientAddress, fmtTime(s.lastSeen), s.current ? "this browser" : "", b];
    });
    const all = h("button", { type: "button", id: "signout-everywhere" }, "Sign out everywhere");
    all.addEventListener("click", async () => {
      all.disabled = true;
      try {
        await api("/api/access/sessions/revoke-all", { method: "POST" });
        if (status.signedIn) location.reload();
        else await reload();
      } catch (e) {
        replace(msg, errorBox(e, "Not signed out"));
        all.disabled = false;
      }
    });
    replace(box,
      list.length
        ? table(["Signed in", "From", "Last used", "", ""], rows, { caption: "Browsers signed in on the network listeners" })
        : h("p", { class: "muted" }, "No browser is signed in."),
      list.length ? h("div", { class: "row" }, all) : null, msg);
  };
  return reload();
}

function tokensBox(box) {
  const msg = h("p", { role: "status" });
  const shown = h("div", { id: "token-new" });
  const [nameW, nameIn] = field("Name of the new token", { id: "token-name", required: true, maxlength: 64, autocomplete: "off" });
  const form = h("form", { class: "inline", id: "token-form" }, nameW, h("button", { type: "submit" }, "Create token"));
  const listBox = h("div", null, loading());
  const reload = async () => {
    let list;
    try {
      list = (await api("/api/access/tokens")).tokens;
    } catch (e) {
      replace(listBox, errorBox(e));
      return;
    }
    const rows = list.map((t) => {
      const b = h("button", { type: "button", class: "secondary" }, "Revoke");
      b.setAttribute("aria-label", `Revoke the token ${t.name}`);
      b.addEventListener("click", async () => {
        b.disabled = true;
        try {
          await api(`/api/access/tokens/${seg(t.id)}/revoke`, { method: "POST" });
          await reload();
        } catch (e) {
          replace(msg, errorBox(e, "Not revoked"));
          b.disabled = false;
        }
      });
      return [t.name, fmtTime(t.createdAt), t.lastUsed ? fmtTime(t.lastUsed) : "never", b];
    });
    replace(listBox, list.length ? table(["Name", "Created", "Last used", ""], rows, { caption: "API tokens" })
      : h("p", { class: "muted" }, "No API token yet."));
  };
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    try {
      const t = await api("/api/access/tokens", { method: "POST", body: { name: nameIn.value } });
      nameIn.value = "";
      replace(shown, h("p", null, `Token "${t.name}", shown only now; send it as "Authorization: Bearer <token>":`),
        h("p", { class: "mono token-secret", id: "token-secret" }, t.token));
      replace(msg);
      await reload();
    } catch (e) {
      replace(msg, e.status === 400 ? h("span", { class: "error", role: "alert" }, "Give the token a name of 1 to 64 characters.")
        : errorBox(e, "Not created"));
    }
  });
  replace(box, form, shown, msg, listBox);
  return reload();
}

// The two panels, or nothing when this service has no LAN listener.
export async function accessPanels() {
  let status;
  try {
    status = await api("/api/access/status");
  } catch {
    return [];
  }
  if (!status.lanListeners) return [];
  const sBox = h("div", null, loading());
  const tBox = h("div", null, loading());
  const panels = [h("section", { class: "panel", id: "access-sessions" }, h("h2", null, "Signed-in browsers"), sBox),
    h("section", { class: "panel", id: "access-tokens" }, h("h2", null, "API tokens"), tBox)];
  sessionsBox(sBox, status);
  tokensBox(tBox);
  return panels;
}
