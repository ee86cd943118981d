"""POST /api/scan in the lab: the sweep, avahi-daemon (mDNS) and minidlna (SSDP)
together, one record per device, stored; one manual scan at a time.

On top of the standard lab: avahi on the Apple host (_airplay._tcp, _ssh._tcp)
and on the Ubiquiti host (_ipp._tcp), a media host running minidlna only, and
on the printer a responder that answers every query with malformed datagrams."""
import sqlite3
import threading
import time

import pytest
import requests

from discovery_daemons import avahi, hostile_responder, minidlna
from lab import Lab, NetnsCaller, standard_lab

MEDIA_MAC = "02:5a:11:10:00:32"


def mac_id(mac):
    return mac.replace(":", "").lower()


@pytest.fixture(scope="module")
def disco_lab():
    with Lab(subnet="10.213.48") as lab:
        hosts = standard_lab(lab)
        avahi(hosts["apple"], "johns-macbook", [("_airplay._tcp", 7000), ("_ssh._tcp", 22)])
        avahi(hosts["ubnt"], "unifi-nvr", [("_ipp._tcp", 631)])
        media = lab.add_host("media", 50, MEDIA_MAC)
        minidlna(media)
        junk = hostile_responder(hosts["printer"])
        hosts["media"] = media
        lab.junk = junk
        yield lab, hosts


@pytest.fixture
def service(disco_lab, workdir):
    lab, _ = disco_lab
    # With the dashboard, whose device route tells what the latest scan saw.
    s = lab.start_service(workdir, args=["--dashboard"])
    yield s
    s.stop()


def stored_ids(db_path):
    with sqlite3.connect(db_path) as c:
        return sorted(r[0] for r in c.execute("SELECT id FROM devices"))


def test_manual_scan_finds_every_lab_device_once_through_each_channel(disco_lab, service):
    lab, hosts = disco_lab
    # A device stored earlier that is not on the lab's LAN.
    with sqlite3.connect(service.db_path) as c:
        c.execute("INSERT INTO devices (id, ip, mac, device_type, is_blocked, is_new, first_seen, last_seen, "
                  "open_ports) VALUES ('0a0b0c0d0e0f', '10.99.0.9', '0a:0b:0c:0d:0e:0f', 'unknown', 0, 0, "
                  "'2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00', '[]')")
    r = service.post("/api/scan", timeout=120)
    assert r.status_code == 200, r.text
    body = r.json()
    assert list(body) == ["devices", "durationMs", "timestamp"]
    devices = body["devices"]
    by_ip = {d["ip"]: d for d in devices}

    expected = {h.ip: mac_id(h.mac) for h in hosts.values()}
    assert len(devices) == len(by_ip) == len(expected), [d["ip"] for d in devices]
    assert {ip: d["id"] for ip, d in by_ip.items()} == expected  # one MAC-derived id each, no mdns-/ssdp- ids
    assert all(d["mac"].lower() == hosts_mac for d, hosts_mac in
               ((by_ip[h.ip], h.mac) for h in hosts.values()))

    gw = by_ip[hosts["gw"].ip]
    assert gw["deviceType"] == "router"

    # The sweep's record wins where it knows something (name and host name from
    # the lab's DNS, type from the Apple rules); mDNS adds nothing over it.
    apple = by_ip[hosts["apple"].ip]
    assert apple["hostname"] == "johns-macbook.lab"
    assert apple["vendor"] == "Apple"
    assert apple["deviceType"] == "computer"

    # No reverse name for the Ubiquiti host: mDNS fills name and host name; its
    # type stays the sweep's (router, from the vendor table).
    ubnt = by_ip[hosts["ubnt"].ip]
    assert ubnt["hostname"] == "unifi-nvr"
    assert ubnt["name"] == "unifi-nvr"
    assert ubnt["vendor"] == "Ubiquiti"
    assert ubnt["deviceType"] == "router"

    # The media host tells the sweep nothing; minidlna's MediaServer answer types it.
    media = by_ip[hosts["media"].ip]
    assert media["deviceType"] == "computer"
    assert media["name"] is None
    assert media["vendor"] is None

    # The printer answered every query with junk: still its sweep record, unchanged by it.
    log = lab.junk.log()
    assert f"mdns junk to {hosts['svc'].ip}:" in log and f"ssdp junk to {hosts['svc'].ip}:" in log
    printer = by_ip[hosts["printer"].ip]
    assert printer["deviceType"] == "printer"
    assert printer["hostname"] == "hp-officejet.lab"

    for d in devices:
        assert d["isNew"] is True and d["isBlocked"] is False and d["isOnline"] is True

    # The windows were waited out, and the junk did not hold the scan up
    # (a generous bound: a stalled listener would never end).
    assert 3000 <= body["durationMs"] < 180000
    assert stored_ids(service.db_path) == sorted(set(expected.values()) | {"0a0b0c0d0e0f"})
    # The dashboard's list: what this scan found is seen, the device from before is not.
    dash = service.get("/api/dashboard/devices").json()
    assert dash["latestScan"] == body["timestamp"]
    seen = {e["device"]["id"]: e["seenByLatestScan"] for e in dash["devices"]}
    assert seen == {**{i: True for i in expected.values()}, "0a0b0c0d0e0f": False}
    assert service.proc.poll() is None


def test_second_manual_scan_while_one_runs_is_refused(disco_lab, service):
    assert service.get("/api/scan/status").json() == {"isScanning": False, "progress": 100, "phase": "idle"}
    # The first scan from a second thread in the service's namespace, so the
    # status and the second POST can go while it runs.
    background = NetnsCaller(service.host.netns)
    first = {}
    t = threading.Thread(target=lambda: first.setdefault(
        "r", background(requests.post, service.url + "/api/scan", timeout=120)))
    t.start()
    deadline = time.time() + 10
    while service.get("/api/scan/status").json()["isScanning"] is False:
        assert time.time() < deadline, "scan never showed as running"
        time.sleep(0.05)
    assert service.get("/api/scan/status").json() == {"isScanning": True, "progress": 50, "phase": "scanning"}
    second = service.post("/api/scan", timeout=5)
    assert second.status_code == 409
    assert second.content == b""
    t.join(120)
    background.close()
    assert first["r"].status_code == 200
    assert service.get("/api/scan/status").json() == {"isScanning": False, "progress": 100, "phase": "idle"}


def test_scan_finishes_and_stores_when_the_client_hangs_up(disco_lab, service):
    lab, hosts = disco_lab
    with pytest.raises(requests.exceptions.ReadTimeout):
        service.post("/api/scan", timeout=2)  # gives up and closes the connection
    assert service.get("/api/scan/status").json()["isScanning"] is True
    deadline = time.time() + 120
    while service.get("/api/scan/status").json()["isScanning"]:
        assert time.time() < deadline, "scan never finished"
        time.sleep(0.2)
    assert stored_ids(service.db_path) == sorted(mac_id(h.mac) for h in hosts.values())
    # And the endpoint accepts the next scan.
    assert service.post("/api/scan", timeout=120).status_code == 200
