import { api } from "./api.js";
import { h, replace, errorBox, loading } from "./dom.js";

function show(box, sc) {
  if (!sc.grade) {
    replace(box, h("p", { class: "muted" }, "No security check has run yet."));
    return;
  }
  replace(box,
    h("div", { class: "row" }, h("div", { class: ["grade", sc.grade], id: "grade" }, sc.grade), h("div", { class: "big" }, `${sc.score}`, h("span", { class: "muted" }, " / 100"))),
    h("div", { class: "table-wrap" }, h("table", { class: "checks", id: "security-checks" },
      h("thead", null, h("tr", null, ["Check", "Result", "Details"].map((t) => h("th", { scope: "col" }, t)))),
      h("tbody", null, sc.checks.map((c) => h("tr", null,
        h("td", null, h("strong", null, c.name), h("br"), h("span", { class: "muted" }, c.description)),
        h("td", { class: ["status", c.status === "pass" ? "ok" : c.status === "warning" ? "warn" : "bad"] }, c.status),
        h("td", null, c.details || "—")))))));
}

export async function render(main) {
  main.append(h("h1", null, "Security"));
  const box = h("div", { class: "panel" }, loading());
  const msg = h("p", { role: "status" });
  const btn = h("button", { type: "button", id: "run-security" }, "Run the checks again");
  btn.addEventListener("click", async () => {
    btn.disabled = true;
    replace(msg, h("span", { class: "running" }, "Checking…"));
    try {
      show(box, await api("/api/security/check", { method: "POST" }));
      replace(msg, h("span", { class: "ok" }, "Checked just now."));
    } catch (e) {
      replace(msg, errorBox(e, "The check failed"));
    } finally {
      btn.disabled = false;
    }
  });
  main.append(h("div", { class: "row" }, btn, msg), box);
  const vulns = h("section", { class: "panel" }, h("h2", null, "Open vulnerability records"), loading());
  main.append(vulns);
  try {
    show(box, await api("/api/security"));
  } catch (e) {
    replace(box, errorBox(e, "The stored score could not be read"));
  }
  try {
    const v = await api("/api/security/vulnerabilities");
    replace(vulns, h("h2", null, "Open vulnerability records"), v.vulnerabilities.length
      ? h("div", { class: "table-wrap" }, h("table", null,
        h("thead", null, h("tr", null, ["Severity", "Title", "Device", "Recommendation"].map((t) => h("th", { scope: "col" }, t)))),
        h("tbody", null, v.vulnerabilities.map((x) => h("tr", null, h("td", null, x.severity),
          h("td", { class: "name" }, x.title, x.cveId ? [" (", x.cveId, ")"] : null), h("td", { class: "mono" }, x.deviceId), h("td", null, x.recommendation))))))
      : h("p", { class: "muted" }, "None."));
  } catch (e) {
    replace(vulns, h("h2", null, "Open vulnerability records"), errorBox(e));
  }
}
