"""Monitoring on the lab LAN: the loop's first cycle after enabling, a newcomer
raising an alert and a "joined" event, and a host taken down leaving a "left" event.

Kept to four cycles (two from the loop, one from scan-now, one from two
scan-now requests at once): each lab scan takes tens of seconds and the loop
ticks once a minute.
"""
import pytest
import requests

from lab import MACS, NetnsCaller, wait_for

KEYS = ["enabled", "intervalMinutes", "lastScan", "nextScan", "totalScans"]


def status(service):
    r = service.get("/api/autoscan/status")
    assert r.status_code == 200
    assert list(r.json()) == KEYS
    return r.json()


def device_id(mac):
    return mac.replace(":", "")


@pytest.fixture
def monitored(lab, workdir):
    gw = lab.add_gateway()
    pc = lab.add_host("pc", 10, MACS["apple"], "pc.lab")
    pc.dropbear()
    svc = lab.add_service_host()
    lab.start_dns()
    lab.flush_neighbours(svc)
    service = lab.start_service(workdir)
    return lab, service, {"gw": gw, "pc": pc, "svc": svc}


def test_monitoring_cycles_record_arrivals_and_departures(monitored):
    lab, service, hosts = monitored
    assert status(service) == {"enabled": False, "intervalMinutes": 5, "lastScan": None, "nextScan": None,
                               "totalScans": 0}

    # Interval 0: a cycle at every tick of the loop, so the second one follows a minute later.
    r = service.post("/api/autoscan/enable", json={"intervalMinutes": 0})
    assert r.status_code == 200 and r.json()["enabled"] is True
    assert wait_for(lambda: status(service)["totalScans"] >= 1, 150), service.log()
    first = status(service)
    assert first["lastScan"] is not None and first["nextScan"] == first["lastScan"]  # interval 0
    log = service.log()
    assert "Auto-scan triggered" in log
    # Fresh database: every lab host is new on the first cycle.
    pc_id = device_id(MACS["apple"])
    alerts = service.get("/api/alerts").json()["alerts"]
    assert any(a["deviceId"] == pc_id and a["alertType"] == "new_device" for a in alerts), alerts

    # A newcomer joins; the next loop cycle reports it.
    newcomer = lab.add_host("newcomer", 50, MACS["hp"])
    newcomer.tcp_listener(9100)
    new_id = device_id(MACS["hp"])
    assert wait_for(lambda: status(service)["totalScans"] >= 2, 150), service.log()
    # Quiet the loop so the departure below is seen by the scan-now cycle alone.
    service.post("/api/autoscan/disable")

    body = service.get("/api/alerts", params={"unreadOnly": "true"}).json()
    mine = [a for a in body["alerts"] if a["deviceId"] == new_id]
    assert len(mine) == 1, body
    alert = mine[0]
    assert alert["alertType"] == "new_device" and alert["title"] == "New Device Detected"
    assert alert["severity"] == "info" and alert["isRead"] is False
    assert alert["message"].startswith("New device joined: ")
    assert alert["message"].endswith(f"({newcomer.ip}) - HP"), alert["message"]
    timeline = service.get("/api/timeline").json()["events"]
    joined = [e for e in timeline if e["deviceId"] == new_id]
    assert [(e["eventType"], e["details"]) for e in joined] == [("joined", alert["message"])]
    assert f"New device detected: {new_id} ({newcomer.ip})" in service.log()
    # Hosts already known to the previous cycle are neither new nor departed.
    assert not [e for e in timeline if e["deviceId"] == pc_id and e["eventType"] == "left"]

    # Take the newcomer down; the next cycle records its departure.
    newcomer.stop_daemons()
    newcomer.run("ip", "link", "set", "eth0", "down")
    lab.flush_neighbours(hosts["svc"])
    r = service.post("/api/autoscan/scan-now", timeout=180)
    assert r.status_code == 200
    after = r.json()
    assert after["totalScans"] == 3 and after["enabled"] is False and after["nextScan"] is None
    assert after["lastScan"] > first["lastScan"]
    timeline = service.get("/api/timeline").json()["events"]
    left = [e for e in timeline if e["deviceId"] == new_id and e["eventType"] == "left"]
    assert len(left) == 1, timeline
    assert left[0]["details"].endswith(" went offline")
    summaries = [l for l in service.log().splitlines() if "Auto-scan complete:" in l]
    assert len(summaries) == 3 and summaries[-1].endswith(", 0 new, 1 left"), summaries
    # Departure raises no alert and leaves the device row in place.
    assert len([a for a in service.get("/api/alerts").json()["alerts"] if a["deviceId"] == new_id]) == 1
    assert service.get(f"/api/devices/{new_id}").status_code == 200

    # Two scan-now requests at once (a double click) run one cycle, not two side
    # by side: a host that joined meanwhile gets one alert and one "joined" event,
    # and both answers report that same cycle.
    late = lab.add_host("late", 60, MACS["ubiquiti"])
    late.tcp_listener(8443)
    late_id = device_id(MACS["ubiquiti"])
    # Each request from its own thread in the service host's namespace (the
    # service's own caller runs one call at a time).
    callers = [NetnsCaller(hosts["svc"].netns) for _ in range(2)]
    try:
        sent = [c.pool.submit(requests.post, service.url + "/api/autoscan/scan-now", timeout=180) for c in callers]
        answers = [f.result() for f in sent]
    finally:
        for c in callers:
            c.close()
    assert [a.status_code for a in answers] == [200, 200]
    assert [a.json()["totalScans"] for a in answers] == [4, 4]
    timeline = service.get("/api/timeline").json()["events"]
    assert len([e for e in timeline if e["deviceId"] == late_id and e["eventType"] == "joined"]) == 1, timeline
    alerts = service.get("/api/alerts").json()["alerts"]
    assert len([a for a in alerts if a["deviceId"] == late_id]) == 1, alerts
    # Hosts known before got no second "joined" event from a cycle beside the first.
    assert len([e for e in timeline if e["deviceId"] == pc_id and e["eventType"] == "joined"]) == 1, timeline
