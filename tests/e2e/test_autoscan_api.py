"""Auto-scan routes of the real binary: status shape, enable bodies, disable, scan-now and the loop.

Runs in the private namespace of the e2e suite, where a scan finds nothing but still
completes and counts.
"""
import datetime
import json
import re
import socket

import pytest

from conftest import wait_for

KEYS = ["enabled", "intervalMinutes", "lastScan", "nextScan", "totalScans"]
TIME_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
FRESH = {"enabled": False, "intervalMinutes": 5, "lastScan": None, "nextScan": None, "totalScans": 0}


def status(svc):
    r = svc.get("/api/autoscan/status")
    assert r.status_code == 200
    assert r.headers["content-type"] == "application/json"
    body = r.json()
    assert list(body) == KEYS
    return body


def plus_minutes(text, minutes):
    """The stored text moved by whole minutes, keeping its fraction and offset."""
    base, rest = text[:19], text[19:]
    moved = datetime.datetime.strptime(base, "%Y-%m-%dT%H:%M:%S") + datetime.timedelta(minutes=minutes)
    return moved.strftime("%Y-%m-%dT%H:%M:%S") + rest


def test_fresh_status_and_enable_disable(service):
    assert status(service) == FRESH
    for body, interval in [({}, 5), ({"intervalMinutes": 15}, 15), ({"intervalMinutes": 0}, 0),
                           ({"intervalMinutes": 4294967295, "extra": 1}, 4294967295)]:
        r = service.post("/api/autoscan/enable", json=body)
        assert r.status_code == 200, body
        assert list(r.json()) == KEYS
        # No scan yet, so no next time even while enabled.
        assert r.json() == {"enabled": True, "intervalMinutes": interval, "lastScan": None, "nextScan": None,
                            "totalScans": 0}
    r = service.post("/api/autoscan/disable")
    assert r.status_code == 200
    assert r.json() == dict(FRESH, intervalMinutes=4294967295)
    log = service.log()
    assert "INFO tarvo_service::autoscan: Auto-scan enabled with 15 minute interval" in log
    assert "INFO tarvo_service::autoscan: Auto-scan disabled" in log


@pytest.mark.parametrize("raw,status_code", [
    (b'{"intervalMinutes":-1}', 422),
    (b'{"intervalMinutes":1.5}', 422),
    (b'{"intervalMinutes":"5"}', 422),
    (b'{"intervalMinutes":null}', 422),
    (b'{"intervalMinutes":4294967296}', 422),
    (b'{"intervalMinutes":1,"intervalMinutes":2}', 422),
    (b'[]', 422),
    (b'{"intervalMinutes":', 400),
])
def test_enable_refuses_bad_bodies_before_touching_the_manager(service, raw, status_code):
    r = service.post("/api/autoscan/enable", data=raw, headers={"Content-Type": "application/json"})
    assert r.status_code == status_code
    assert r.headers["content-type"].startswith("text/plain")
    assert status(service) == FRESH


def test_enable_needs_a_json_body(service):
    assert service.post("/api/autoscan/enable", data=b"{}").status_code == 415
    assert status(service) == FRESH


def test_scan_now_while_disabled_then_next_scan_follows_the_interval(service):
    r = service.post("/api/autoscan/scan-now")
    assert r.status_code == 200
    s = r.json()
    assert list(s) == KEYS
    assert s["enabled"] is False and s["nextScan"] is None and s["totalScans"] == 1
    assert TIME_RE.match(s["lastScan"]), s["lastScan"]
    # The answer came after the whole cycle.
    assert "Auto-scan complete: 0 devices online, 0 new, 0 left" in service.log()
    assert "Auto-scan triggered" not in service.log()  # scan-now logs nothing of its own

    s2 = service.post("/api/autoscan/enable", json={"intervalMinutes": 15}).json()
    assert s2["lastScan"] == s["lastScan"]
    assert s2["nextScan"] == plus_minutes(s["lastScan"], 15)
    s3 = service.post("/api/autoscan/disable").json()
    assert s3["nextScan"] is None and s3["lastScan"] == s["lastScan"] and s3["totalScans"] == 1


def test_scan_now_finishes_after_the_client_hangs_up(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as s:
        s.sendall(b"POST /api/autoscan/scan-now HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
    # Closed at once; the cycle still runs to its end and counts.
    assert wait_for(lambda: status(service)["totalScans"] == 1, 60)
    assert "Auto-scan complete: 0 devices online, 0 new, 0 left" in service.log()


def test_loop_starts_the_first_cycle_within_a_minute_of_enabling(service):
    service.post("/api/autoscan/enable", json={})
    assert wait_for(lambda: status(service)["totalScans"] >= 1, 75), service.log()
    s = status(service)
    assert s["enabled"] is True and s["intervalMinutes"] == 5
    assert s["nextScan"] == plus_minutes(s["lastScan"], 5)
    log = service.log()
    assert log.index("Auto-scan triggered") < log.index("Auto-scan complete: 0 devices online")
