// The one way the pages talk to the service: JSON in, JSON out, and every
// failure turned into an ApiError whose message can be shown as it is.

export class ApiError extends Error {
  constructor(message, status = 0, body = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
  }
}

// A path segment from a value the page did not write (device ids come from the
// database): every character outside the unreserved set is escaped, dots too,
// so "." or ".." cannot climb out of the route.
export function seg(value) {
  return encodeURIComponent(String(value)).replace(/\./g, "%2E");
}

export async function api(path, { method = "GET", body, signal } = {}) {
  const init = { method, headers: { Accept: "application/json" }, signal, cache: "no-store" };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    if (e && e.name === "AbortError") throw e;
    throw new ApiError(`The service could not be reached (${method} ${path}).`);
  }
  // The sign-in gate's refusal (not a handler's own 401) names how to authenticate.
  if (res.status === 401 && res.headers.get("WWW-Authenticate")) window.dispatchEvent(new Event("tarvo:signed-out"));
  const type = res.headers.get("Content-Type") || "";
  let data = null;
  const text = await res.text();
  if (text && type.includes("json")) {
    try {
      data = JSON.parse(text);
    } catch {
      throw new ApiError(`The service sent an answer that is not JSON (${method} ${path}).`, res.status);
    }
  } else if (text) {
    data = text;
  }
  if (!res.ok) {
    const detail = typeof data === "string" && data ? `: ${data.slice(0, 200)}` : "";
    throw new ApiError(`${method} ${path} failed with status ${res.status}${detail}`, res.status, data);
  }
  return data;
}
