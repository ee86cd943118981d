"""The sign-in of a LAN listener: nothing answers there without a session or an API
token, guessing waits, a page of another site cannot act with the cookie, and the
loopback listener stays as it is. The LAN address is a link of the test's own
namespace."""
import os
import pty
import re
import select
import subprocess
import time
import tty

import pytest
import requests

import openapi_check
from conftest import BINARY, WINE, WINE_COMMAND, service_path, wait_for
from storage_db import connect, execute
from test_origin_policy import ROUTE_RE, db_dump
from conftest import ROOT

LAN_IP = "10.99.0.1"
PASSWORD = "correct horse battery"


@pytest.fixture
def lan_link():
    """A veth pair in the test's namespace with the LAN address on one end."""
    link = "tarvolan0"
    cmds = [["ip", "link", "add", link, "type", "veth", "peer", "name", link + "p"],
            ["ip", "addr", "add", LAN_IP + "/24", "dev", link],
            ["ip", "link", "set", link + "p", "up"],
            ["ip", "link", "set", link, "up"]]
    for c in cmds:
        subprocess.run(c, check=True)
    yield LAN_IP
    subprocess.run(["ip", "link", "del", link], check=False)


def set_password(binary_args, db, password, env=None):
    return subprocess.run(WINE_COMMAND + [str(BINARY), "--set-password", "-d", service_path(db)] + list(binary_args),
                          input=password + "\n", capture_output=True, encoding="utf-8", timeout=60, env=env)


def _screen(raw):
    """The text a terminal shows, without its control sequences (Wine's console moves
    the cursor over each space) or spaces."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]|[ \r]", "", raw.decode("utf-8", "replace"))


def on_terminal(args, answers, timeout=30):
    """Runs the program on a pseudo-terminal, typing each answer (then Enter) once the
    next prompt has shown; what the terminal showed, and the exit status."""
    master, slave = pty.openpty()
    if WINE:
        # Wine's console reads the terminal key by key and does its own line editing
        # and echo, as a Windows console does; the kernel's must not add to it.
        tty.setraw(slave)
    proc = subprocess.Popen(WINE_COMMAND + [str(BINARY)] + args, stdin=slave, stdout=slave, stderr=slave,
                            close_fds=True)
    os.close(slave)
    shown, pending, deadline = b"", list(answers), time.monotonic() + timeout
    prompts = 0
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the program has ended and closed the terminal
                    break
                if not chunk:
                    break
                shown += chunk
            if pending and len(re.findall(r"password(?:again)?:", _screen(shown))) > prompts:
                prompts += 1
                os.write(master, pending.pop(0).encode("utf-8") + b"\r")
            if proc.poll() is not None and not ready:
                break
        try:
            status = proc.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            status = None  # still waiting: the assertion shows what the terminal showed
        return _screen(shown), status
    finally:
        if proc.poll() is None:
            proc.kill()
        os.close(master)


class Lan:
    """The LAN side of a service: its own requests session, as a phone would have."""

    def __init__(self, service):
        self.service = service
        self.url = f"http://{LAN_IP}:{service.port}"
        self.origin = self.url
        self.session = requests.Session()
        openapi_check.watch_service(self.url)

    def get(self, path, **kw):
        kw.setdefault("timeout", 30)
        return self.session.get(self.url + path, **kw)

    def post(self, path, json=None, **kw):
        kw.setdefault("timeout", 30)
        return self.session.post(self.url + path, json=json, **kw)

    def sign_in(self, password=PASSWORD):
        return self.post("/api/access/signin", {"password": password}, headers={"Origin": self.origin})

    def close(self):
        openapi_check.forget_service(self.url)
        self.session.close()


@pytest.fixture
def lan(start_service, workdir, lan_link):
    """A service with the dashboard, a password and a LAN listener; the first wait is 1 s."""
    db = workdir / "tarvo.db"
    r = set_password([], db, PASSWORD)
    assert r.returncode == 0, r.stderr
    svc = start_service(db=db, args=["--dashboard", "--listen", LAN_IP], env={"TARVO_SIGNIN_BASE_WAIT": "1"})
    wait_for(lambda: _answers(svc), 10)
    side = Lan(svc)
    yield side
    side.close()


def _answers(svc):
    try:
        requests.get(f"http://{LAN_IP}:{svc.port}/api/status", timeout=2)
        return True
    except requests.RequestException:
        return False


def routes():
    """Every route of the route table, with its path parameters filled in."""
    source = (ROOT / "src" / "main" / "routes.cpp").read_text()
    return sorted({("GET" if m == "get" else "POST", re.sub(r":\w+", "1", p)) for m, p in ROUTE_RE.findall(source)})


def test_password_is_needed_and_stored_only_as_its_hash(start_service, workdir, lan_link):
    from conftest import Service
    db = workdir / "tarvo.db"
    # No password yet: the LAN listener refuses to start, saying how to set one.
    svc = start_service(db=db, args=["--listen", LAN_IP], wait=False)
    assert svc.proc.wait(30) == 2
    assert "--set-password" in svc.stderr()
    for bad, why in [("short", "shorter than 8"), ("", "shorter than 8"), ("tab\tin the middle", "control")]:
        r = set_password([], db, bad)
        assert r.returncode == 2 and why in r.stderr, (bad, r.stderr)
    r = set_password([], db, PASSWORD)
    assert r.returncode == 0, r.stderr
    svc2 = start_service(db=db, args=["--listen", LAN_IP])
    stored = execute(svc2, "SELECT hash FROM access_password")
    assert len(stored) == 1 and stored[0][0].startswith("$argon2id$")
    assert PASSWORD not in db.read_bytes().decode("latin-1")


def test_every_route_signed_out_is_401_and_runs_nothing(lan):
    svc = lan.service
    status_before = svc.get("/api/autoscan/status").json()
    dump_before = db_dump(svc)
    for method, path in routes():
        if path == "/api/access/signin":
            continue
        # An Origin of the listener itself: the sign-in is what refuses, not the origin check.
        r = lan.session.request(method, lan.url + path, json={} if method == "POST" else None, timeout=30,
                                headers={"Origin": lan.origin})
        assert r.status_code == 401, (method, path, r.status_code)
        assert r.content == b"", (method, path)
        assert "www-authenticate" in r.headers
    # Pages get the sign-in page; its own files answer; the dashboard's other files do not.
    for page in ["/", "/index.html", "/page-devices.js", "/app.js", "/api.js", "/nowhere"]:
        r = lan.get(page)
        assert r.status_code == 401, page
        assert 'id="signin-form"' in r.text, page
        assert r.headers["content-security-policy"].startswith("default-src 'self'")  # no inline script
    for asset in ["/signin.html", "/signin.js", "/app.css", "/icon.svg"]:
        assert lan.get(asset).status_code == 200, asset
    time.sleep(0.2)
    assert db_dump(svc) == dump_before
    assert svc.get("/api/autoscan/status").json() == status_before
    assert svc.get("/api/scan/status").json()["isScanning"] is False
    # Loopback: as before, no sign-in.
    assert svc.get("/api/devices").status_code == 200


def test_session_cookie(lan):
    r = lan.sign_in()
    assert r.status_code == 200, r.status_code
    cookie = r.headers["set-cookie"]
    assert re.match(r"tarvo_session=[A-Za-z0-9_-]{43}; ", cookie), cookie
    for flag in ["HttpOnly", "SameSite=Strict", "Path=/"]:
        assert flag in cookie
    assert "Secure" not in cookie  # plain HTTP here
    assert lan.get("/api/devices").status_code == 200
    assert lan.get("/").status_code == 200  # the dashboard itself now
    st = lan.get("/api/access/status").json()
    assert st == {"lan": True, "signedIn": True, "lanListeners": True}
    value = lan.session.cookies["tarvo_session"]
    # Only the hash is stored.
    assert execute(lan.service, "SELECT COUNT(*) FROM access_sessions WHERE secret_hash = ?", (value,))[0][0] == 0

    # A foreign cookie, and an expired one.
    other = requests.Session()
    other.cookies.set("tarvo_session", "A" * 43)
    r = other.get(lan.url + "/api/devices", timeout=30)
    assert r.status_code == 401 and "Max-Age=0" in r.headers.get("set-cookie", "")
    execute(lan.service, "UPDATE access_sessions SET expires_at = '2020-01-01T00:00:00+00:00'")
    assert lan.get("/api/devices").status_code == 401
    assert execute(lan.service, "SELECT COUNT(*) FROM access_sessions")[0][0] == 0


def test_a_page_of_another_site_cannot_act_with_the_cookie(lan):
    assert lan.sign_in().status_code == 200
    before = lan.service.get("/api/autoscan/status").json()
    for headers in [{}, {"Origin": "http://evil.example"}, {"Origin": "null"},
                    {"Referer": "http://evil.example/form.html"}]:
        # What a form on another site posts: a form content type, the cookie the browser holds.
        r = lan.session.post(lan.url + "/api/autoscan/enable", data="intervalMinutes=1", timeout=30,
                             headers=dict(headers, **{"Content-Type": "application/x-www-form-urlencoded"}))
        assert r.status_code == 403, (headers, r.status_code)
        r = lan.session.post(lan.url + "/api/autoscan/scan-now", timeout=30, headers=headers)
        assert r.status_code == 403, headers
    assert lan.service.get("/api/autoscan/status").json() == before
    # Its own page may.
    r = lan.post("/api/autoscan/enable", {"intervalMinutes": 7}, headers={"Origin": lan.origin})
    assert r.status_code == 200 and r.json()["intervalMinutes"] == 7


def test_api_tokens(lan):
    svc = lan.service
    # The owner at the machine creates one on loopback; a script uses it on the LAN.
    made = svc.post("/api/access/tokens", {"name": "home assistant"})
    assert made.status_code == 200
    token = made.json()["token"]
    assert token not in svc.get("/api/access/tokens").text
    script = requests.Session()
    auth = {"Authorization": "Bearer " + token}
    assert script.get(lan.url + "/api/devices", headers=auth, timeout=30).status_code == 200
    # A token needs no Origin: scripts send none.
    r = script.post(lan.url + "/api/autoscan/disable", headers=auth, timeout=30)
    assert r.status_code == 200
    assert svc.get("/api/access/tokens").json()["tokens"][0]["lastUsed"] is not None
    assert script.get(lan.url + "/api/devices", headers={"Authorization": "Bearer " + token[:-1] + "x"},
                      timeout=30).status_code == 401
    tid = made.json()["id"]
    assert svc.post(f"/api/access/tokens/{tid}/revoke").status_code == 200
    assert script.get(lan.url + "/api/devices", headers=auth, timeout=30).status_code == 401
    assert svc.post(f"/api/access/tokens/{tid}/revoke").status_code == 404


def test_guessing_waits_then_the_password_works(lan):
    for i in range(5):
        r = lan.sign_in("wrong password")
        assert r.status_code == 401, i
    r = lan.sign_in("wrong password")
    assert r.status_code == 429
    wait = int(r.headers["retry-after"])
    assert 1 <= wait <= 2
    assert lan.sign_in().status_code == 429  # not even checked
    time.sleep(wait + 0.1)
    assert lan.sign_in().status_code == 200
    log = lan.service.log()
    warns = [line for line in log.splitlines() if "WARN" in line and "sign-in" in line.lower()]
    assert len(warns) == 1, warns
    assert LAN_IP in warns[0]
    assert "wrong password" not in log and PASSWORD not in log


def test_sessions_survive_a_restart_and_end_on_sign_out_or_a_new_password(start_service, workdir, lan):
    assert lan.sign_in().status_code == 200
    svc = lan.service
    svc.stop()
    svc2 = start_service(db=svc.db_path, port=svc.port, args=["--dashboard", "--listen", LAN_IP])
    wait_for(lambda: _answers(svc2), 10)
    openapi_check.watch_service(lan.url)
    assert lan.get("/api/devices").status_code == 200
    sessions = svc2.get("/api/access/sessions").json()["sessions"]
    assert len(sessions) == 1 and sessions[0]["clientAddress"] == LAN_IP and sessions[0]["current"] is False
    # Sign-out ends it.
    r = lan.post("/api/access/signout", headers={"Origin": lan.origin})
    assert r.status_code == 200 and "Max-Age=0" in r.headers["set-cookie"]
    assert lan.get("/api/devices").status_code == 401
    # A new password ends every session.
    assert lan.sign_in().status_code == 200
    r = set_password([], svc2.db_path, "another password")
    assert r.returncode == 0, r.stderr
    assert lan.get("/api/devices").status_code == 401


def test_access_routes_exist_only_with_a_lan_listener(lan, start_service):
    svc = lan.service
    # Loopback: the owner sees the sessions and tokens; there is no sign-in there.
    assert svc.get("/api/access/status").json() == {"lan": False, "signedIn": False, "lanListeners": True}
    assert svc.post("/api/access/signin", {"password": PASSWORD}).status_code == 404
    assert svc.post("/api/access/signout").status_code == 404
    plain = start_service()
    assert plain.get("/api/access/status").status_code == 404
    assert plain.post("/api/access/tokens", {"name": "x"}).status_code == 404
    # The dashboard alone: its pages learn that nobody signs in here.
    pages = start_service(args=["--dashboard"])
    assert pages.get("/api/access/status").json() == {"lan": False, "signedIn": False, "lanListeners": False}
    assert pages.get("/api/access/sessions").status_code == 404


def test_a_password_beyond_ascii_signs_in(start_service, workdir, lan_link):
    # Set from a pipe as UTF-8 bytes, sent by the sign-in page as JSON: the same text.
    db = workdir / "tarvo.db"
    password = "Gr\u00fc\u00dfe \u65e5\u672c \u0161ifra"
    r = set_password([], db, password)
    assert r.returncode == 0, r.stderr
    svc = start_service(db=db, args=["--listen", LAN_IP])
    wait_for(lambda: _answers(svc), 10)
    side = Lan(svc)
    try:
        assert side.sign_in(password.encode("utf-8").decode("latin-1")).status_code == 401
        assert side.sign_in(password).status_code == 200
        assert side.get("/api/devices").status_code == 200
    finally:
        side.close()


def test_set_password_on_a_terminal_asks_twice_without_echo(start_service, workdir, lan_link):
    db = workdir / "tarvo.db"
    password = "t\u00e4glich gr\u00fcn"
    args = ["--set-password", "-d", service_path(db)]
    shown, status = on_terminal(args, [password, password + "x"])
    assert status == 2 and "differ" in shown, shown
    shown, status = on_terminal(args, [password, password])
    assert status == 0, shown
    assert "Newsign-inpassword:" in shown and "Thesamepasswordagain:" in shown, shown
    assert "glich" not in shown, shown  # nothing typed was echoed
    svc = start_service(db=db, args=["--listen", LAN_IP])
    wait_for(lambda: _answers(svc), 10)
    side = Lan(svc)
    try:
        assert side.sign_in(password).status_code == 200
    finally:
        side.close()
