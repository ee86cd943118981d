"""The scan API in a namespace with only loopback: no local network, so no sweep,
and the listeners cannot reach their multicast groups. The scan still answers,
one manual scan at a time, and the flag goes back however the scan ends."""
import threading
import time

import requests

IDLE = {"isScanning": False, "progress": 100, "phase": "idle"}
SCANNING = {"isScanning": True, "progress": 50, "phase": "scanning"}


def wait_scanning(service, want, timeout=30):
    deadline = time.time() + timeout
    while service.get("/api/scan/status").json()["isScanning"] is not want:
        assert time.time() < deadline, f"isScanning never became {want}"
        time.sleep(0.02)


def test_scan_without_a_network_answers_an_empty_result(service):
    r = service.post("/api/scan")
    assert r.status_code == 200
    assert r.headers["Content-Type"].startswith("application/json")
    body = r.json()
    assert list(body) == ["devices", "durationMs", "timestamp"]
    assert body["devices"] == []
    # The mDNS window is waited out even when nothing can be heard.
    assert body["durationMs"] >= 3000
    assert body["timestamp"].endswith("+00:00")
    # No route to the SSDP group: the one line that says so.
    assert "WARN tarvo_service::ssdp: Failed to send SSDP M-SEARCH: " in service.log()
    assert service.get("/api/scan/status").json() == IDLE


def test_overlapping_manual_scan_is_refused_and_status_follows(service):
    assert service.get("/api/scan/status").json() == IDLE
    first = {}
    t = threading.Thread(target=lambda: first.setdefault("r", requests.post(service.url + "/api/scan", timeout=60)))
    t.start()
    wait_scanning(service, True)
    assert service.get("/api/scan/status").json() == SCANNING
    second = service.post("/api/scan")
    assert second.status_code == 409
    assert second.content == b""
    assert t.is_alive()  # refused at once, not after the running scan
    t.join(60)
    assert first["r"].status_code == 200
    assert service.get("/api/scan/status").json() == IDLE
    assert service.post("/api/scan").status_code == 200


def test_client_hanging_up_mid_scan_does_not_leave_the_flag_set(service):
    try:
        service.post("/api/scan", timeout=0.5)
    except requests.exceptions.ReadTimeout:
        pass
    else:
        raise AssertionError("the scan answered within half a second")
    assert service.get("/api/scan/status").json() == SCANNING
    wait_scanning(service, False)
    assert service.post("/api/scan").status_code == 200


def test_summary_and_network_info_without_a_network(service):
    # No default route: every network fact is unknown and the internet check fails at once.
    assert service.get("/api/summary").json() == {
        "totalDevices": 0, "onlineDevices": 0, "newDevices": 0, "blockedDevices": 0, "networkName": "Unknown",
        "gatewayIp": "Unknown", "localIp": "Unknown", "internetStatus": "disconnected"}
    info = service.get("/api/network/info").json()
    assert {k: info[k] for k in ("ssid", "bssid", "localIp", "gatewayIp", "subnetMask", "hasInternet", "isWifi",
                                  "signalStrength")} == {
        "ssid": None, "bssid": None, "localIp": None, "gatewayIp": None, "subnetMask": None, "hasInternet": False,
        "isWifi": False, "signalStrength": None}
