"""The dashboard as the service serves it: its files from inside the program, the
page headers, ETag and 304, its read-only route, and nothing of it without --dashboard."""
import re

from conftest import ROOT, wait_for
from storage_db import insert_device

WEB = ROOT / "web"
CSP = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"
TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
         ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon",
         ".webmanifest": "application/manifest+json", ".webp": "image/webp", ".woff2": "font/woff2",
         ".txt": "text/plain; charset=utf-8"}


def web_files():
    return sorted(p for p in WEB.rglob("*")
                  if p.is_file() and not any(part.startswith(".") for part in p.relative_to(WEB).parts))


def test_without_the_option_nothing_of_the_dashboard(service):
    for path in ("/", "/index.html", "/api/dashboard/devices"):
        r = service.get(path)
        assert r.status_code == 404 and r.content == b"", path
    assert "Dashboard:" not in service.log()


def test_every_file_served_from_the_program_with_type_tag_and_headers(start_service):
    svc = start_service(args=["--dashboard"])
    # The line follows the listening line the start waited for.
    log = wait_for(lambda: "Dashboard:" in svc.log() and svc.log(), 5)
    listening = log.index(f"Tarvo Service listening on http://127.0.0.1:{svc.port}")
    assert log.index(f"Dashboard: http://127.0.0.1:{svc.port}/\n") > listening
    files = web_files()
    assert WEB / "index.html" in files
    tags = {}
    for f in files:
        path = "/" + f.relative_to(WEB).as_posix()
        for url in ([path, "/"] if path == "/index.html" else [path]):
            r = svc.get(url)
            assert r.status_code == 200, url
            assert r.content == f.read_bytes(), url
            assert r.headers["content-type"] == TYPES[f.suffix], url
            assert r.headers["content-security-policy"] == CSP
            assert r.headers["x-content-type-options"] == "nosniff"
            assert r.headers["referrer-policy"] == "no-referrer"
            assert r.headers["cache-control"] == "no-cache"
            assert re.fullmatch(r'"[0-9a-f]{32}"', r.headers["etag"]), r.headers["etag"]
            tags.setdefault(r.headers["etag"], set()).add(f.read_bytes())
    # A tag names one content.
    assert all(len(contents) == 1 for contents in tags.values())


def test_etag_and_head(start_service):
    svc = start_service(args=["--dashboard"])
    first = svc.get("/")
    tag = first.headers["etag"]
    for inm in (tag, "W/" + tag, f'"other", {tag}', "*"):
        r = svc.get("/", headers={"If-None-Match": inm})
        assert r.status_code == 304, inm
        assert r.content == b"" and "content-length" not in r.headers
        assert r.headers["etag"] == tag
        assert r.headers["content-security-policy"] == CSP
    assert svc.get("/", headers={"If-None-Match": '"other"'}).content == first.content
    h = svc.session.head(svc.url + "/", timeout=5)
    assert h.status_code == 200 and h.content == b""
    assert int(h.headers["content-length"]) == len(first.content)
    r = svc.post("/")
    assert r.status_code == 405 and r.content == b""
    assert svc.get("/index.html/").status_code == 404
    assert svc.get("/nothing.js").status_code == 404


def test_dashboard_devices_route(start_service):
    svc = start_service(args=["--dashboard"])
    insert_device(svc, id="aa:bb:cc:dd:ee:01", ip="192.168.1.10", name="<img src=x onerror=alert(1)>")
    insert_device(svc, id="aa:bb:cc:dd:ee:02", ip="192.168.1.11", mac="AA:BB:CC:DD:EE:02")
    assert svc.post("/api/devices/aa:bb:cc:dd:ee:02/name", json={"name": "Printer", "icon": "printer"}).ok
    j = svc.get("/api/dashboard/devices").json()
    plain = svc.get("/api/devices").json()["devices"]
    assert [e["device"] for e in j["devices"]] == plain
    names = {e["device"]["id"]: e["customName"] for e in j["devices"]}
    assert names["aa:bb:cc:dd:ee:01"] is None
    assert names["aa:bb:cc:dd:ee:02"]["customName"] == "Printer"
    assert names["aa:bb:cc:dd:ee:02"]["icon"] == "printer"
    assert j["latestScan"] is None
    assert all(e["seenByLatestScan"] is False for e in j["devices"])

    # A scan that ends (here it finds nothing: the namespace has no network) is the latest.
    scan = svc.post("/api/scan", timeout=120)
    assert scan.status_code == 200
    j = svc.get("/api/dashboard/devices").json()
    assert j["latestScan"] == scan.json()["timestamp"]
    assert all(e["seenByLatestScan"] is False for e in j["devices"])
