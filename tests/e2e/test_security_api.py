"""Security score over the API: a check run on a known inventory and known
resolvers, read back with GET, and stored rows that do not read back cleanly."""
import json
import os
import shlex
import sqlite3
import subprocess
import sys

import pytest

DEFAULT = {"score": 0, "grade": "", "checks": []}
IDS = ["wifi_encryption", "router_security", "open_ports", "dns_security", "device_vulnerabilities"]
CHECK_FIELDS = ["id", "name", "description", "status", "details"]


def _conftest():
    return sys.modules["conftest"]


@pytest.fixture
def with_resolvers(workdir, monkeypatch, request):
    """Runs the service with its own /etc/resolv.conf (a bind mount in a private
    mount namespace), so the resolver check sees chosen servers.

    The Windows program takes the DNS servers of the default route's adapter
    (Wine reports resolv.conf's on each adapter but loopback), so under Wine the
    namespace gets a default route over a dead link. Wine cannot show an adapter
    without DNS servers (an empty resolv.conf reads as 127.0.0.1), so no servers
    is shown there as no adapter but loopback, which has none on Windows too."""
    def use(*servers):
        if _conftest().WINE and servers:
            request.getfixturevalue("default_link")
        conf = workdir / "resolv.conf"
        conf.write_text("".join(f"nameserver {s}\n" for s in servers))
        real = shlex.join(_conftest().service_command())
        wrapper = workdir / "tarvo-with-resolv"
        wrapper.write_text("#!/bin/sh\n"
                           f"exec unshare -m sh -c 'mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"' "
                           f"'{conf}' {real} \"$@\"\n")
        wrapper.chmod(0o755)
        probe = subprocess.run(["unshare", "-m", "sh", "-c", f"mount --bind '{conf}' /etc/resolv.conf && "
                                "cat /etc/resolv.conf"], capture_output=True, text=True)
        if probe.returncode != 0 or probe.stdout != conf.read_text():
            pytest.skip("no private mount namespace here: " + probe.stderr.strip())
        _conftest().start_through(monkeypatch, wrapper)
    return use


def add_devices(db_path, rows):
    """rows: (id, name, ip, device_type, open_ports), stored in this order."""
    with sqlite3.connect(db_path) as c:
        for i, (dev_id, name, ip, dtype, ports) in enumerate(rows):
            c.execute("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                      "first_seen, last_seen, open_ports) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, 0, 0, ?7, ?7, ?8)",
                      (dev_id, name, f"host-{i}.lan", ip, f"02:00:00:00:00:{i:02x}", dtype,
                       "2025-01-01T00:00:00+00:00", json.dumps(ports)))


def add_score_row(db_path, score, grade, checks):
    with sqlite3.connect(db_path) as c:
        c.execute("INSERT INTO security_scores (score, grade, checks, timestamp) VALUES (?1, ?2, ?3, ?4)",
                  (score, grade, checks, "2025-01-01T00:00:00+00:00"))


PASS_WIFI = ("pass", "Your WiFi appears to be using WPA2/WPA3 encryption")
WEAK = "which can be broken in minutes. Switch your router to WPA2 (AES) or WPA3."


# Per case: what NetworkManager lists for the joined network (ACTIVE:SECURITY:
# WPA-FLAGS:RSN-FLAGS; None: nmcli tells nothing), the Native Wi-Fi API's
# authentication and cipher numbers (None: both 0, as an API that leaves them
# empty), and the check's outcome.
@pytest.mark.parametrize("nmcli, wlan_security, expected", [
    pytest.param(None, None, PASS_WIFI, id="unknown"),
    pytest.param("yes:WPA2:(none):pair_ccmp group_ccmp psk", (7, 4), PASS_WIFI, id="wpa2-aes"),
    pytest.param("yes::(none):(none)", (1, 0), ("warning", "Your WiFi network is open (no encryption): anyone nearby "
                                                "can read its traffic. Switch your router to WPA2 or WPA3."),
                 id="open"),
    pytest.param("yes:WEP:(none):(none)", (1, 5), ("warning", "Your WiFi uses WEP, " + WEAK), id="wep"),
    pytest.param("yes:WPA1:pair_tkip group_tkip psk:(none)", (4, 2),
                 ("warning", "Your WiFi uses WPA with TKIP, " + WEAK), id="wpa-tkip"),
])
def test_wifi_check_reads_the_joined_networks_protection(start_service, request, nmcli, wlan_security, expected):
    if _conftest().WINE:
        wlan = request.getfixturevalue("wlan")
        extra = " %d %d" % wlan_security if wlan_security else ""
        wlan.set("{link} connected 4c6f6674 aa:bb:cc:dd:ee:01 85" + extra)
        svc = start_service(env=wlan.env)
    else:
        link = request.getfixturevalue("wifi_link")
        if nmcli:
            link["tool"]("nmcli", 'case "$*" in *SECURITY*) printf "%s\\n" ' + shlex.quote(nmcli) +
                         ' ;; *) exit 1 ;; esac\n')
        svc = start_service(prefix=link["prefix"], env=link["env"])
    r = svc.post("/api/security/check")
    assert r.status_code == 200, svc.log()
    checks = {c["id"]: (c["status"], c["details"]) for c in r.json()["checks"]}
    assert checks["wifi_encryption"] == expected


def test_vulnerability_check_reads_the_unresolved_records(service):
    add_devices(service.db_path, [("cam", "Camera", "192.168.1.30", "camera", []),
                                  ("nas", "NAS", "192.168.1.10", "computer", [])])
    with sqlite3.connect(service.db_path) as c:
        c.executemany("INSERT INTO vulnerabilities (id, device_id, cve_id, severity, title, description, "
                      "recommendation, detected_at, is_resolved) VALUES (?1, ?2, NULL, 'high', ?3, 'd', 'r', "
                      "'2025-01-01T00:00:00+00:00', ?4)",
                      [("v1", "cam", "Default password", 0), ("v2", "cam", "Old firmware", 0),
                       ("v3", "nas", "SMBv1", 1)])
    checks = {c["id"]: (c["status"], c["details"]) for c in service.post("/api/security/check").json()["checks"]}
    assert checks["device_vulnerabilities"] == (
        "warning", "2 known vulnerabilities on 1 device. See the vulnerability list for what to do.")
    with sqlite3.connect(service.db_path) as c:
        c.execute("UPDATE vulnerabilities SET is_resolved = 1")
    checks = {c["id"]: (c["status"], c["details"]) for c in service.post("/api/security/check").json()["checks"]}
    assert checks["device_vulnerabilities"] == ("pass", "No known vulnerabilities detected")


def test_check_then_read_back(start_service, with_resolvers):
    with_resolvers("192.168.1.1", "10.0.0.53")
    svc = start_service()
    assert svc.get("/api/security").json() == DEFAULT
    add_devices(svc.db_path, [
        ("nas", "NAS", "192.168.1.10", "computer", [445, 80, 21]),
        ("gw", None, "192.168.1.1", "router", [53, 443, 23]),
        ("pc", None, "192.168.1.20", "unknown", [3389]),
        ("gw2", "Other router", "192.168.1.2", "router", [443]),
    ])

    r = svc.post("/api/security/check")
    assert r.status_code == 200
    body = r.json()
    assert list(body) == ["score", "grade", "checks"]
    assert [c["id"] for c in body["checks"]] == IDS
    assert all(list(c) == CHECK_FIELDS for c in body["checks"])
    checks = {c["id"]: (c["status"], c["details"]) for c in body["checks"]}
    assert checks["wifi_encryption"] == ("pass", "Connected via Ethernet (more secure than WiFi)")
    # The first router in store order is the one examined.
    assert checks["router_security"] == (
        "warning", "Insecure ports open: [23]. Consider disabling Telnet and using HTTPS for management.")
    assert checks["open_ports"] == (
        "warning", "Risky ports detected: NAS: [445, 21], 192.168.1.1: [23], 192.168.1.20: [3389]")
    assert checks["dns_security"] == (
        "warning", "Using ISP DNS (192.168.1.1, 10.0.0.53). Consider switching to a secure DNS provider like "
                   "1.1.1.1 or 8.8.8.8")
    assert checks["device_vulnerabilities"] == ("pass", "No known vulnerabilities detected")
    assert (body["score"], body["grade"]) == (70, "C")

    assert svc.get("/api/security").json() == body
    with sqlite3.connect(svc.db_path) as c:
        rows = c.execute("SELECT score, grade, checks, timestamp FROM security_scores").fetchall()
    assert len(rows) == 1
    assert rows[0][:2] == (70, "C")
    assert json.loads(rows[0][2]) == body["checks"]
    assert rows[0][3].endswith("+00:00")


@pytest.mark.parametrize("servers, status, details, score, grade", [
    pytest.param(("192.168.1.1", "8.8.8.8"), "pass", "Using trusted DNS provider", 90, "A", id="one-approved-enough"),
    pytest.param((), "warning", "Could not detect DNS servers", 80, "B", id="no-resolver"),
])
def test_resolver_check(start_service, with_resolvers, servers, status, details, score, grade):
    with_resolvers(*servers)
    svc = start_service()
    body = svc.post("/api/security/check").json()
    assert (body["checks"][3]["status"], body["checks"][3]["details"]) == (status, details)
    # No devices: the router is not detected (10 of 20); the rest pass.
    assert body["checks"][1]["status"] == "warning"
    assert (body["score"], body["grade"]) == (score, grade)


GOOD_CHECKS = json.dumps([{"id": "open_ports", "name": "Open Ports", "description": "d", "status": "fail",
                           "details": None}], separators=(",", ":"))


@pytest.mark.parametrize("rows, expected", [
    pytest.param([(85, "B", "not json")], {"score": 85, "grade": "B", "checks": []}, id="checks-not-json"),
    pytest.param([(90, "A", GOOD_CHECKS.replace('"fail"', '"critical"'))], {"score": 90, "grade": "A", "checks": []},
                 id="unknown-status-word"),
    pytest.param([(77, "C", '{"id":"x"}')], {"score": 77, "grade": "C", "checks": []}, id="checks-not-a-list"),
    pytest.param([(60, "D", GOOD_CHECKS)], {"score": 60, "grade": "D", "checks": json.loads(GOOD_CHECKS)},
                 id="fail-status-reads-back"),
    pytest.param([(100, "A", "[]"), (256, "A", "[]")], DEFAULT, id="newest-row-score-out-of-range"),
    pytest.param([(256, "A", "[]"), (40, "F", "[]")], {"score": 40, "grade": "F", "checks": []},
                 id="newest-row-wins"),
])
def test_stored_rows_read_back(service, rows, expected):
    for row in rows:
        add_score_row(service.db_path, *row)
    r = service.get("/api/security")
    assert r.status_code == 200
    assert r.json() == expected
