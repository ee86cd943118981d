// "Sign out" in the header, shown only to a browser signed in on a LAN listener;
// and a page whose session has ended is shown the sign-in again.
import { api } from "./api.js";
import { h } from "./dom.js";

export async function addSignOut(header) {
  let st;
  try {
    st = await api("/api/access/status");
  } catch {
    return;  // no LAN listener: nobody signs in here
  }
  if (!st || !st.lan || !st.signedIn) return;
  const b = h("button", { type: "button", class: "secondary", id: "signout" }, "Sign out");
  b.addEventListener("click", async () => {
    b.disabled = true;
    try {
      await api("/api/access/signout", { method: "POST" });
    } catch { /* the reload shows where it stands */ }
    location.reload();
  });
  header.append(h("span", { class: "signout" }, b));
}

// A refusal from the sign-in gate (not a handler's 401, such as the cloud's)
// names how to authenticate; the page reloads into the sign-in page.
window.addEventListener("tarvo:signed-out", () => location.reload());
