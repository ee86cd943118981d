"""The discovery options on a small LAN: a host that drops port 80 silently (found
only with --silent-hosts), the concurrent scan against the one-at-a-time scan, and
a host that answers only every other scan against --departure-misses.

The plain one-at-a-time scan costs about 25 s here (249 addresses that do not
answer); it runs once and is the reference for the other two scans."""
import sqlite3
import threading

import pytest

from discovery_daemons import avahi
from lab import Lab, first_hosts

SILENT_MAC = "02:5a:11:10:00:46"
FLAPPER_MAC = "02:5a:11:10:00:50"
FAST = ["--scan-concurrency", "32"]
COLUMNS = "id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, open_ports"


@pytest.fixture(scope="module")
def options_lab():
    with Lab(subnet="10.213.50") as lab:
        gw, apple, printer, ubnt = first_hosts(lab)
        silent = lab.add_host("silent", 70, SILENT_MAC)
        silent.drop_tcp(80)
        flapper = lab.add_host("flapper", 80, FLAPPER_MAC)
        svc = lab.add_service_host()
        lab.start_dns()
        # mDNS fills the name of the host without a reverse name: the merge is compared too.
        avahi(ubnt, "unifi-nvr", [("_ipp._tcp", 631)])
        yield lab, dict(gw=gw, apple=apple, printer=printer, ubnt=ubnt, silent=silent, flapper=flapper, svc=svc)


def stored(db_path):
    with sqlite3.connect(db_path) as c:
        return [tuple(r) for r in c.execute(f"SELECT {COLUMNS} FROM devices ORDER BY id")]


def answered(body):
    """The scan's answer without the times each scan stamps."""
    return [{k: v for k, v in d.items() if k not in ("firstSeen", "lastSeen")} for d in body["devices"]]


def scan_with(lab, tmp_path_factory, name, args):
    lab.flush_neighbours(lab.service_host)
    service = lab.start_service(tmp_path_factory.mktemp(name), args=args)
    try:
        r = service.post("/api/scan", timeout=180)
        assert r.status_code == 200, r.text
        return r.json(), stored(service.db_path)
    finally:
        service.stop()


@pytest.fixture(scope="module")
def plain_scan(options_lab, tmp_path_factory):
    lab, _ = options_lab
    return scan_with(lab, tmp_path_factory, "plain", [])


def test_concurrent_scan_gives_the_devices_of_the_plain_scan(options_lab, plain_scan, tmp_path_factory):
    lab, hosts = options_lab
    plain_body, plain_rows = plain_scan
    body, rows = scan_with(lab, tmp_path_factory, "fast", FAST)
    # Same devices, same fields, same order in the answer; the same stored rows.
    assert answered(body) == answered(plain_body)
    assert rows == plain_rows
    ips = [d["ip"] for d in body["devices"]]
    want = [hosts[n].ip for n in ("gw", "apple", "printer", "ubnt", "flapper", "svc")]
    assert sorted(ips) == sorted(want)
    by_ip = {d["ip"]: d for d in body["devices"]}
    assert by_ip[hosts["ubnt"].ip]["name"] == "unifi-nvr"
    assert by_ip[hosts["apple"].ip]["openPorts"] == [22]


def test_silent_host_is_found_only_with_the_option(options_lab, plain_scan, tmp_path_factory):
    lab, hosts = options_lab
    silent = hosts["silent"]
    plain_body, plain_rows = plain_scan
    assert silent.ip not in {d["ip"] for d in plain_body["devices"]}
    body, rows = scan_with(lab, tmp_path_factory, "silent", ["--silent-hosts"] + FAST)
    by_ip = {d["ip"]: d for d in body["devices"]}
    assert silent.ip in by_ip, sorted(by_ip)
    d = by_ip[silent.ip]
    # Probed like any other host: its MAC id, and its other ports refused, not dropped.
    assert (d["id"], d["mac"], d["openPorts"], d["isOnline"]) == (SILENT_MAC.replace(":", ""), SILENT_MAC, [], True)
    assert SILENT_MAC.replace(":", "") in {r[0] for r in rows}
    # Nothing else changes: every other device is the plain scan's.
    others = [x for x in answered(body) if x["ip"] != silent.ip]
    assert sorted(others, key=lambda x: x["ip"]) == sorted(answered(plain_body), key=lambda x: x["ip"])


def test_flapping_host_departs_once_per_miss_by_default_and_never_at_three(options_lab, tmp_path_factory):
    lab, hosts = options_lab
    flapper = hosts["flapper"]
    fid = FLAPPER_MAC.replace(":", "")
    lab.flush_neighbours(lab.service_host)
    default = lab.start_service(tmp_path_factory.mktemp("n1"), args=FAST)
    patient = lab.start_service(tmp_path_factory.mktemp("n3"), args=FAST + ["--departure-misses", "3"])
    try:
        away_cycles = 0
        # Present, away, present, away, present: both services scan each state together.
        for step in range(5):
            away = step % 2 == 1
            flapper.set_away(away)
            away_cycles += away
            results = {}
            threads = [threading.Thread(target=lambda s=s: results.setdefault(
                s, s.post("/api/autoscan/scan-now", timeout=180))) for s in (default, patient)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(200)
            assert all(r.status_code == 200 for r in results.values())
            assert all(r.json()["totalScans"] == step + 1 for r in results.values())
        flapper.set_away(False)

        def flapper_events(s):
            events = s.get("/api/timeline").json()["events"]
            return sorted((e["eventType"], e["details"]) for e in events if e["deviceId"] == fid)

        # One "left" per missed cycle, and a "joined" for each return.
        assert [e for e in flapper_events(default) if e[0] == "left"] == \
            [("left", "Unknown Device went offline")] * away_cycles
        assert [e for e in flapper_events(default) if e[0] == "joined"].count(
            ("joined", "Device came back online")) == away_cycles
        # At three misses: only its first sighting, no departure, no return.
        patient_events = flapper_events(patient)
        assert [e[0] for e in patient_events] == ["joined"], patient_events
        assert patient_events[0][1].startswith("New device joined: ")
        lines = [l for l in patient.log().splitlines() if "Auto-scan complete:" in l]
        assert len(lines) == 5 and all(l.endswith(" 0 left") for l in lines), lines
    finally:
        flapper.set_away(False)
        default.stop()
        patient.stop()
