"""Which browser origins may use the API: this machine's pages and what --allow-origin
names. Every refusal comes before routing, so nothing runs and nothing is written."""
import re
import socket

import pytest

from conftest import ROOT
from storage_db import connect, execute, insert_device
from test_cli import run_cli

VARY = "origin, access-control-request-method, access-control-request-headers"
CORS_HEADERS = ("access-control-allow-origin", "access-control-allow-methods", "access-control-allow-headers",
                "vary")
ROUTE_RE = re.compile(r'r->(get|post|post_body)\s*\(\s*"([^"]+)"')


def action_routes():
    """Every POST route of the route table, with its path parameters filled in."""
    source = (ROOT / "src" / "main" / "routes.cpp").read_text()
    return sorted({re.sub(r":\w+", "1", p) for m, p in ROUTE_RE.findall(source) if m != "get"})


def refused(r):
    assert r.status_code == 403, r.status_code
    assert r.content == b""
    for h in CORS_HEADERS:
        assert h not in r.headers, h


def db_dump(service):
    con = connect(service)
    try:
        return list(con.iterdump())
    finally:
        con.close()


LOOPBACK = ["http://localhost:5173", "http://127.0.0.1:48081", "https://127.9.8.7", "http://[::1]:3000",
            "app://localhost", "tauri://localhost", "http://shell.localhost:1420", "http://localhost"]
FOREIGN = ["https://evil.example", "http://192.168.1.20:8080", "http://10.0.0.1", "null",
           "http://localhost.evil.example", "http://127.0.0.1.nip.io", "", "not an origin"]


def test_requests_and_preflights_by_origin(service):
    r = service.get("/api/devices")
    assert r.status_code == 200 and r.headers["access-control-allow-origin"] == "*"
    for origin in LOOPBACK:
        r = service.get("/api/devices", headers={"Origin": origin})
        assert r.status_code == 200, origin
        assert r.headers["access-control-allow-origin"] == origin
        assert r.headers["vary"] == VARY
        p = service.session.options(service.url + "/api/cloud/login", timeout=5, headers={
            "Origin": origin, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        assert p.status_code == 200, origin
        assert p.headers["access-control-allow-origin"] == origin
        assert p.headers["access-control-allow-methods"] == "*"
        assert p.headers["access-control-allow-headers"] == "*"
    for origin in FOREIGN:
        refused(service.get("/api/devices", headers={"Origin": origin}))
        refused(service.get("/not/a/route", headers={"Origin": origin}))
        refused(service.session.options(service.url + "/api/cloud/login", timeout=5, headers={
            "Origin": origin, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"}))


def test_two_origin_headers_are_refused(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as s:
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost\r\n"
                  b"Origin: https://evil.example\r\nConnection: close\r\n\r\n")
        head = s.recv(65536).decode("latin-1")
    assert head.startswith("HTTP/1.1 403"), head
    assert "access-control-allow-origin" not in head.lower()


def test_simple_posts_from_foreign_pages_run_nothing(service):
    # Something each action would change: an unread alert, a device, settings, a sync flag.
    insert_device(service, id="aa:bb:cc:dd:ee:01")
    execute(service, "INSERT INTO alerts (alert_type, title, message, device_id, severity, is_read, timestamp) "
                     "VALUES ('new_device', 't', 'm', NULL, 'info', 0, '2025-01-01T00:00:00+00:00')")
    before = db_dump(service)
    autoscan = service.get("/api/autoscan/status").json()
    routes = action_routes()
    assert "/api/scan" in routes and "/api/cloud/login" in routes and len(routes) >= 20
    for origin in ("https://evil.example", "null"):
        for path in routes:
            # What a form or a no-cors fetch can send without a preflight.
            r = service.post(path, data='{"enabled":true,"intervalMinutes":1}', headers={
                "Origin": origin, "Content-Type": "text/plain"})
            assert r.status_code == 403, (origin, path)
            assert r.content == b"" and "access-control-allow-origin" not in r.headers, (origin, path)
    assert db_dump(service) == before
    assert service.get("/api/autoscan/status").json() == autoscan
    assert service.get("/api/scan/status").json()["isScanning"] is False
    log = service.log()
    # One line for each refused origin, however many requests it sent.
    for origin in ("https://evil.example", "null"):
        lines = [l for l in log.splitlines() if f"origin {origin} " in l]
        assert len(lines) == 1, lines
        assert " WARN " in lines[0] and f"--allow-origin {origin}" in lines[0]


def test_allow_origin_adds_exact_origins(start_service):
    svc = start_service(args=["--allow-origin", "https://ui.example", "--allow-origin", "null",
                              "--allow-origin", "http://192.168.1.20:8080"])
    for origin in ("https://ui.example", "null", "http://192.168.1.20:8080", "http://localhost:1"):
        r = svc.get("/api/status", headers={"Origin": origin})
        assert r.status_code == 200 and r.headers["access-control-allow-origin"] == origin, origin
    for origin in ("https://ui.example:8443", "http://ui.example", "https://other.example", "http://192.168.1.20"):
        refused(svc.get("/api/status", headers={"Origin": origin}))


def test_allow_origin_star_restores_the_wildcard(start_service):
    svc = start_service(args=["--allow-origin", "*"])
    for origin in (None, "https://evil.example", "null", "http://localhost:5173"):
        r = svc.get("/api/status", headers={"Origin": origin} if origin else {})
        assert r.status_code == 200 and r.headers["access-control-allow-origin"] == "*", origin
        p = svc.session.options(svc.url + "/nowhere", timeout=5, headers={
            "Origin": origin or "https://evil.example", "Access-Control-Request-Method": "DELETE"})
        assert p.status_code == 200
        assert [p.headers[h] for h in CORS_HEADERS] == ["*", "*", "*", VARY]
    assert "WARN" not in svc.log()


@pytest.mark.parametrize("value", ["", "ui.example", "https://ui.example/", "https://ui.example/app",
                                   "https://ui.example:99999", "https://*.example", "https://user@ui.example",
                                   "**", "NULL"])
def test_ill_formed_allow_origin_is_a_usage_error(value):
    r = run_cli(["--allow-origin", value])
    assert r.returncode == 2, (value, r.stdout, r.stderr)
    assert r.stderr.startswith("error: --allow-origin: ") and "not an origin" in r.stderr, r.stderr


def test_help_names_the_origin_option():
    out = run_cli(["--help"]).stdout
    for text in ("--allow-origin", "ORIGIN", "localhost", "--dashboard"):
        assert text in out, text
