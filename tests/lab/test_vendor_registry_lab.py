"""Makers from the whole IEEE registry in the lab: hosts whose MAC prefixes are
registered (none of them in the built-in list of 165) named and typed after one
scan, and an inventory stored by an older build named at start-up, before any scan."""
import re
import sqlite3
import time

import pytest

from lab import Lab

# name, octet, MAC, host name, (vendor, type) after one scan
HOSTS = [
    ("hikcam", 21, "44:47:cc:10:00:15", None, ("Hikvision", "camera")),
    ("plug", 22, "24:6f:28:10:00:16", None, ("Espressif", "iot")),
    ("rpi", 23, "dc:a6:32:10:00:17", None, ("Raspberry Pi", "computer")),
    ("fritz", 24, "98:9b:cb:10:00:18", None, ("AVM", "router")),
    ("brother", 25, "00:80:77:10:00:19", None, ("Brother", "printer")),
    # A maker of many kinds: the host name decides.
    ("galaxy", 26, "d0:d0:03:10:00:1a", "galaxy-s21.lab", ("Samsung", "phone")),
    # An MA-M block (28 bits) inside a prefix the registry split.
    ("mam", 27, "20:85:93:b0:00:1b", None, ("IOG", "unknown")),
]
RELOOKUP_RE = re.compile(r"Stored devices without a vendor looked up again: (\d+) of (\d+) named")


def mac_id(mac):
    return mac.replace(":", "").lower()


@pytest.fixture(scope="module")
def vendor_lab():
    with Lab(subnet="10.213.56") as lab:
        lab.add_gateway()
        hosts = {name: lab.add_host(name, octet, mac, hostname) for name, octet, mac, hostname, _ in HOSTS}
        lab.add_service_host()
        lab.start_dns()
        yield lab, hosts


def test_registered_makers_named_and_typed_after_one_scan(vendor_lab, workdir):
    lab, hosts = vendor_lab
    svc = lab.start_service(workdir)
    try:
        r = svc.post("/api/scan", timeout=120)
        assert r.status_code == 200, r.text
        by_ip = {d["ip"]: d for d in r.json()["devices"]}
        for name, _, mac, _, (vendor, type_) in HOSTS:
            d = by_ip.get(hosts[name].ip)
            assert d is not None, (name, sorted(by_ip))
            assert (d["id"], d["vendor"], d["deviceType"]) == (mac_id(mac), vendor, type_), name
        # The gateway keeps its built-in name; the service host (a private address) has none.
        assert by_ip[lab.gateway.ip]["vendor"] == "TP-Link"
        assert by_ip[lab.service_host.ip]["vendor"] is None
        stored = {d["id"]: d for d in svc.get("/api/devices").json()["devices"]}
        for name, _, mac, _, (vendor, type_) in HOSTS:
            assert (stored[mac_id(mac)]["vendor"], stored[mac_id(mac)]["deviceType"]) == (vendor, type_), name
    finally:
        svc.stop()


def test_inventory_from_an_older_build_named_at_start_up(vendor_lab, workdir):
    lab, hosts = vendor_lab
    db = workdir / "old.db"
    first = lab.start_service(workdir, db=db)
    first.stop()
    # What an older build stored for these hosts: no vendor, type unknown, and the
    # user's own label and block on two of them.
    now = "2025-06-01T12:00:00+00:00"
    with sqlite3.connect(db) as c:
        for name, _, mac, hostname, _ in HOSTS:
            c.execute("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                      "first_seen, last_seen, open_ports) VALUES (?, ?, ?, ?, ?, NULL, 'unknown', ?, 0, ?, ?, '[]')",
                      (mac_id(mac), hostname, hostname, hosts[name].ip, mac, 1 if name == "plug" else 0, now, now))
        c.execute("INSERT INTO device_custom_names (device_id, custom_name, icon, notes, updated_at) "
                  "VALUES (?, 'Doorbell', 'bell', NULL, ?)", (mac_id(HOSTS[0][2]), now))

    svc = lab.start_service(workdir, db=db)
    try:
        deadline = time.time() + 10
        while not RELOOKUP_RE.search(svc.log()) and time.time() < deadline:
            time.sleep(0.1)
        # Every row has a registered maker; the MA-M host's is typed by nothing.
        assert RELOOKUP_RE.search(svc.log()).groups() == (str(len(HOSTS)), str(len(HOSTS))), svc.log()
        stored = {d["id"]: d for d in svc.get("/api/devices").json()["devices"]}
        expect_at_start = {"galaxy": ("Samsung", "unknown")}  # typed only once a scan sees its name
        for name, _, mac, _, named in HOSTS:
            assert (stored[mac_id(mac)]["vendor"], stored[mac_id(mac)]["deviceType"]) == \
                expect_at_start.get(name, named), name
        assert stored[mac_id(HOSTS[1][2])]["isBlocked"] is True
        with sqlite3.connect(db) as c:
            assert c.execute("SELECT device_id, custom_name, icon FROM device_custom_names").fetchall() == [
                (mac_id(HOSTS[0][2]), "Doorbell", "bell")]

        # The next scan fills in what start-up could not (the phone's type) and keeps the rest.
        assert svc.post("/api/scan", timeout=120).status_code == 200
        stored = {d["id"]: d for d in svc.get("/api/devices").json()["devices"]}
        for name, _, mac, _, (vendor, type_) in HOSTS:
            assert (stored[mac_id(mac)]["vendor"], stored[mac_id(mac)]["deviceType"]) == (vendor, type_), name
        assert stored[mac_id(HOSTS[1][2])]["isBlocked"] is True
    finally:
        svc.stop()
