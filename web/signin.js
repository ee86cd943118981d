// The sign-in page of a LAN listener: sends the password, says in words what
// went wrong, and counts down a wait after too many attempts.
const form = document.getElementById("signin-form");
const input = document.getElementById("signin-password");
const button = document.getElementById("signin-submit");
const message = document.getElementById("signin-message");
let countdown = null;

function say(text, cls = "error") {
  message.className = cls;
  message.textContent = text;
}

function waitFor(seconds) {
  clearInterval(countdown);
  let left = seconds;
  button.disabled = true;
  const tick = () => {
    if (left <= 0) {
      clearInterval(countdown);
      button.disabled = false;
      say("You can try again now.", "muted");
      return;
    }
    say(`Too many attempts, try again in ${left} s.`);
    left -= 1;
  };
  tick();
  countdown = setInterval(tick, 1000);
}

form.addEventListener("submit", async (ev) => {
  ev.preventDefault();
  if (button.disabled) return;
  button.disabled = true;
  say("Signing in…", "muted");
  let res;
  try {
    res = await fetch("/api/access/signin", {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ password: input.value }),
      cache: "no-store",
    });
  } catch {
    button.disabled = false;
    say("The service could not be reached. Check the connection and try again.");
    return;
  }
  if (res.ok) {
    say("Signed in.", "ok");
    // The page asked for is shown now; the sign-in page itself leads to the dashboard.
    if (location.pathname === "/signin.html") location.replace("/");
    else location.reload();
    return;
  }
  input.value = "";
  input.focus();
  if (res.status === 429) {
    const n = Number.parseInt(res.headers.get("Retry-After") || "", 10);
    waitFor(Number.isFinite(n) && n > 0 ? n : 1);
    return;
  }
  button.disabled = false;
  if (res.status === 401) say("That password is not right.");
  else say(`The sign-in failed (status ${res.status}). Try again in a moment.`);
});
