"""A scan from the service host finds exactly the lab's hosts, described by what
their daemons really answer."""
import errno
import socket
import time

import pytest

from lab import MACS

SUBNET = "10.213.47"


def expected(hosts):
    """What each lab host's daemons and DNS records justify."""
    return {
        f"{SUBNET}.1": dict(mac=MACS["tplink"], hostname="gateway.lab", name="gateway.lab", vendor="TP-Link",
                            deviceType="router", openPorts=[80]),
        f"{SUBNET}.10": dict(mac=MACS["apple"], hostname="johns-macbook.lab", name="johns-macbook.lab",
                             vendor="Apple", deviceType="computer", openPorts=[22]),
        f"{SUBNET}.20": dict(mac=MACS["hp"], hostname="hp-officejet.lab", name="hp-officejet.lab", vendor="HP",
                             deviceType="printer", openPorts=[9100]),
        f"{SUBNET}.30": dict(mac=MACS["ubiquiti"], hostname=None, name=None, vendor="Ubiquiti",
                             deviceType="router", openPorts=[22]),
        f"{SUBNET}.40": dict(mac=MACS["unknown"], hostname="fileserver.lab", name="FILESERVER", vendor=None,
                             deviceType="computer", openPorts=[80, 445]),
        f"{SUBNET}.100": dict(mac=MACS["service"], hostname="monitor.lab", name=None, vendor=None,
                              deviceType="unknown", openPorts=[]),
    }


@pytest.fixture(scope="module")
def scan(std_lab, tmp_path_factory):
    lab, hosts = std_lab
    lab.flush_neighbours(hosts["svc"])
    service = lab.start_service(tmp_path_factory.mktemp("svc"))
    try:
        r = service.post("/api/scan", timeout=180)
        yield r, service, hosts
    finally:
        service.stop()


def test_scan_finds_exactly_the_lab_hosts(scan):
    r, _, hosts = scan
    assert r.status_code == 200, r.text
    devices = {d["ip"]: d for d in r.json()["devices"]}
    want = expected(hosts)
    assert sorted(devices) == sorted(want)
    for ip, fields in want.items():
        d = devices[ip]
        for k, v in fields.items():
            assert d[k] == v, f"{ip} {k}: {d[k]!r} != {v!r}"
        assert d["id"] == fields["mac"].replace(":", "")
        assert d["isOnline"] is True and d["isNew"] is True and d["isBlocked"] is False
        assert d["firstSeen"] == d["lastSeen"]


def test_live_host_without_neighbour_entry_is_not_a_device(scan, std_lab):
    r, service, hosts = scan
    lab, _ = std_lab
    ghost = lab.ghost
    assert ghost not in {d["ip"] for d in r.json()["devices"]}

    # It did answer: a connection to it is refused at once rather than timing out.
    def connect():
        with socket.socket() as s:
            s.settimeout(1)
            return s.connect_ex((ghost, 80))
    assert service.caller(connect) == errno.ECONNREFUSED
    neigh = hosts["svc"].run("ip", "neigh", "show", ghost, capture=True)
    assert neigh.strip() == ""


def test_scanned_devices_are_stored_and_counted(scan):
    r, service, _ = scan
    assert r.status_code == 200
    s = service.get("/api/summary", timeout=30)
    assert s.status_code == 200
    body = s.json()
    n = len(r.json()["devices"])
    assert list(body) == ["totalDevices", "onlineDevices", "newDevices", "blockedDevices", "networkName",
                          "gatewayIp", "localIp", "internetStatus"]
    assert (body["totalDevices"], body["onlineDevices"], body["newDevices"], body["blockedDevices"]) == (n, n, n, 0)
    assert body["gatewayIp"] == f"{SUBNET}.1"
    assert body["localIp"] == f"{SUBNET}.100"
    assert body["networkName"] == "Unknown"
    assert body["internetStatus"] == "disconnected"
