"""Device API and vulnerability list against the real binary, on fresh and populated databases."""
import threading

import pytest
import requests

from storage_db import ago, execute, executemany, insert_device

TV = {"id": "aa:bb:cc:00:00:01", "name": "Living room TV", "hostname": "tv.local", "ip": "192.168.1.20",
      "mac": "AA:BB:CC:00:00:01", "vendor": "Acme", "device_type": "Smart TV", "is_blocked": 0, "is_new": 1,
      "first_seen": "2025-03-01T10:00:00+00:00", "last_seen": "2025-03-01T10:05:00.5+00:00",
      "open_ports": "[80,443]"}
TV_JSON = (b'{"id":"aa:bb:cc:00:00:01","name":"Living room TV","hostname":"tv.local","ip":"192.168.1.20",'
           b'"mac":"AA:BB:CC:00:00:01","vendor":"Acme","deviceType":"tv","isOnline":true,"isBlocked":false,'
           b'"isNew":true,"firstSeen":"2025-03-01T10:00:00+00:00","lastSeen":"2025-03-01T10:05:00.5+00:00",'
           b'"openPorts":[80,443],"model":null}')


def test_fresh_database_answers_empty(service):
    r = service.get("/api/devices")
    assert (r.status_code, r.content, r.headers["content-type"]) == (200, b'{"devices":[]}', "application/json")
    for path in ["/api/devices/nothing", "/api/devices/"]:
        r = service.get(path)
        assert (r.status_code, r.content) == (404, b""), path
    r = service.get("/api/devices/nothing/events")
    assert (r.status_code, r.content) == (200, b"[]")
    r = service.get("/api/security/vulnerabilities")
    assert (r.status_code, r.content) == (200, b'{"vulnerabilities":[]}')


def test_list_and_get_follow_the_row_rule(service):
    insert_device(service, **TV)
    insert_device(service, id="broken", is_blocked=None)         # unreadable: NULL flag
    insert_device(service, id="odd ports", open_ports="not json", device_type="gadget")
    insert_device(service, id="Dev/ice 1", device_type="Router")
    # Written by another program: Latin-1 and cut UTF-8 in its texts.
    insert_device(service, id="latin")
    execute(service, "UPDATE devices SET name = CAST(X'4361666520E9' AS TEXT), "
                     "vendor = CAST(X'41636D65E282' AS TEXT) WHERE id = 'latin'")
    for _ in range(2):
        r = service.get("/api/devices")
        assert r.status_code == 200
    devices = r.json()["devices"]
    assert [d["id"] for d in devices] == ["aa:bb:cc:00:00:01", "odd ports", "Dev/ice 1", "latin"]
    assert r.content.startswith(b'{"devices":[' + TV_JSON + b",")
    assert devices[1]["openPorts"] == [] and devices[1]["deviceType"] == "unknown"
    assert devices[2]["deviceType"] == "router"
    assert (devices[3]["name"], devices[3]["vendor"]) == ("Cafe \ufffd", "Acme\ufffd")
    assert service.get("/api/devices/latin").json()["name"] == "Cafe \ufffd"
    # The row that cannot be read is named once, however often the list is read.
    assert service.log().count("A row of devices cannot be read and is left out (id 'broken')") == 1, service.log()

    r = service.get("/api/devices/aa:bb:cc:00:00:01")
    assert (r.status_code, r.content) == (200, TV_JSON)
    # Ids are percent-decoded, then compared exactly.
    assert service.get("/api/devices/aa%3Abb%3Acc%3A00%3A00%3A01").content == TV_JSON
    assert service.get("/api/devices/odd%20ports").json()["id"] == "odd ports"
    assert service.get("/api/devices/Dev%2Fice%201").json()["id"] == "Dev/ice 1"
    for missing in ["AA:BB:CC:00:00:01", "broken", "odd%20ports%20", "x'%20OR%20'1'='1"]:
        r = service.get("/api/devices/" + missing)
        assert (r.status_code, r.content) == (404, b""), missing


def test_block_sets_only_the_flag(service):
    insert_device(service, **TV)
    r = service.post("/api/devices/aa:bb:cc:00:00:01/block", json={"blocked": True})
    assert r.status_code == 200
    assert r.json()["isBlocked"] is True
    assert r.content == TV_JSON.replace(b'"isBlocked":false', b'"isBlocked":true')
    assert execute(service, "SELECT is_blocked FROM devices")[0][0] == 1
    r = service.post("/api/devices/aa:bb:cc:00:00:01/block", json={"blocked": False, "extra": 1})
    assert (r.status_code, r.json()["isBlocked"]) == (200, False)
    assert execute(service, "SELECT COUNT(*) FROM device_events")[0][0] == 0, "blocking writes no event"
    assert execute(service, "SELECT COUNT(*) FROM alerts")[0][0] == 0

    r = service.post("/api/devices/ghost/block", json={"blocked": True})
    assert (r.status_code, r.content) == (404, b"")
    assert execute(service, "SELECT COUNT(*) FROM devices")[0][0] == 1


@pytest.mark.parametrize("body,headers,status", [
    ('{"blocked":"true"}', {"Content-Type": "application/json"}, 422),
    ('{"blocked":1}', {"Content-Type": "application/json"}, 422),
    ('{}', {"Content-Type": "application/json"}, 422),
    ('{"blocked":true,"blocked":false}', {"Content-Type": "application/json"}, 422),
    ('{"blocked":', {"Content-Type": "application/json"}, 400),
    ('{"blocked":true}', {}, 415),
])
def test_block_refuses_bad_bodies_before_writing(service, body, headers, status):
    insert_device(service, **TV)
    r = service.post("/api/devices/aa:bb:cc:00:00:01/block", data=body, headers=headers)
    assert r.status_code == status
    assert execute(service, "SELECT is_blocked FROM devices")[0][0] == 0


def test_rename_keeps_icon_and_notes_and_records_events(service):
    insert_device(service, **TV)
    r = service.post("/api/devices/aa:bb:cc:00:00:01/name", json={"name": "Big screen", "icon": "tv",
                                                                   "notes": "hall"})
    assert r.status_code == 200
    body = r.json()
    assert list(body) == ["deviceId", "customName", "icon", "notes", "updatedAt"]
    assert (body["deviceId"], body["customName"], body["icon"], body["notes"]) == \
        ("aa:bb:cc:00:00:01", "Big screen", "tv", "hall")
    assert body["updatedAt"].endswith("+00:00")

    r = service.post("/api/devices/aa:bb:cc:00:00:01/name", json={"name": "Screen", "icon": None})
    assert r.status_code == 200
    assert (r.json()["customName"], r.json()["icon"], r.json()["notes"]) == ("Screen", "tv", "hall")
    # The inventory row keeps the name discovery gave it.
    assert service.get("/api/devices/aa:bb:cc:00:00:01").json()["name"] == "Living room TV"

    events = service.get("/api/devices/aa:bb:cc:00:00:01/events").json()
    assert [(e["eventType"], e["details"]) for e in events] == \
        [("renamed", "Renamed to: Screen"), ("renamed", "Renamed to: Big screen")]
    assert list(events[0]) == ["id", "deviceId", "eventType", "details", "timestamp"]


def test_rename_of_unknown_device_still_answers(service):
    r = service.post("/api/devices/not-scanned/name", json={"name": "Printer?"})
    assert r.status_code == 200
    assert r.json()["icon"] is None and r.json()["notes"] is None
    assert execute(service, "SELECT event_type, details FROM device_events WHERE device_id = 'not-scanned'") == \
        [("renamed", "Renamed to: Printer?")]
    assert service.get("/api/devices/not-scanned").status_code == 404
    for bad in [{}, {"name": 5}, {"name": "x", "icon": 3}]:
        assert service.post("/api/devices/x/name", json=bad).status_code == 422, bad
    assert execute(service, "SELECT COUNT(*) FROM device_custom_names")[0][0] == 1


def test_events_newest_hundred(service):
    rows = [("dev", "joined" if i % 2 else "left", None, ago(minutes=200 - i)) for i in range(150)]
    rows.append(("other", "joined", None, ago(minutes=1)))
    executemany(service, "INSERT INTO device_events (device_id, event_type, details, timestamp) "
                         "VALUES (?, ?, ?, ?)", rows)
    r = service.get("/api/devices/dev/events")
    assert r.status_code == 200
    events = r.json()
    assert len(events) == 100
    stamps = [e["timestamp"] for e in events]
    assert stamps == sorted(stamps, reverse=True)
    assert stamps[0] == rows[149][3] and stamps[-1] == rows[50][3]
    assert {e["deviceId"] for e in events} == {"dev"}
    # The limit is fixed: a query cannot change it.
    assert len(service.get("/api/devices/dev/events?limit=500").json()) == 100


def test_parallel_requests_all_land(service):
    ids = ["dev-%d" % i for i in range(24)]
    for i in ids:
        insert_device(service, id=i)
    failures = []

    def work(i):
        # One session per thread: each request runs on its own connection.
        with requests.Session() as s:
            for path, body in [("/api/devices/%s/block" % i, {"blocked": True}),
                               ("/api/devices/%s/name" % i, {"name": "n-" + i})]:
                r = s.post(service.url + path, json=body, timeout=60)
                if r.status_code != 200:
                    failures.append((path, r.status_code))
            if s.get(service.url + "/api/devices", timeout=60).status_code != 200:
                failures.append(("list", i))

    threads = [threading.Thread(target=work, args=(i,)) for i in ids]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert execute(service, "SELECT COUNT(*) FROM devices WHERE is_blocked = 1")[0][0] == len(ids)
    assert execute(service, "SELECT COUNT(*) FROM device_custom_names")[0][0] == len(ids)
    assert execute(service, "SELECT COUNT(*) FROM device_events WHERE event_type = 'renamed'")[0][0] == len(ids)


def test_vulnerabilities_lists_unresolved_rows_as_stored(service):
    rows = [
        ("v1", "dev", "CVE-2024-0001", "critical", 0),
        ("v2", "dev", None, "Critical", 0),
        ("v3", "dev", None, "high", 1),
        ("v4", "ghost", None, "", 0),
        ("v5", "dev", None, "low", 0),
    ]
    executemany(service, "INSERT INTO vulnerabilities (id, device_id, cve_id, severity, title, description, "
                         "recommendation, detected_at, is_resolved) VALUES (?, ?, ?, ?, 'T', 'D', 'R', "
                         "'2025-01-01 noon', ?)", rows)
    r = service.get("/api/security/vulnerabilities")
    assert r.status_code == 200
    assert r.content.startswith(
        b'{"vulnerabilities":[{"id":"v1","deviceId":"dev","cveId":"CVE-2024-0001","severity":"critical",'
        b'"title":"T","description":"D","recommendation":"R","detectedAt":"2025-01-01 noon","isResolved":false},')
    got = [(v["id"], v["severity"], v["cveId"]) for v in r.json()["vulnerabilities"]]
    assert got == [("v1", "critical", "CVE-2024-0001"), ("v2", "info", None), ("v4", "info", None),
                   ("v5", "low", None)]
    execute(service, "DROP TABLE vulnerabilities")
    r = service.get("/api/security/vulnerabilities")
    assert (r.status_code, r.content) == (200, b'{"vulnerabilities":[]}')


def test_store_failures_fold_as_documented(service):
    insert_device(service, **TV)
    execute(service, "DROP TABLE devices")
    assert service.get("/api/devices").content == b'{"devices":[]}'
    assert service.get("/api/devices/aa:bb:cc:00:00:01").status_code == 404
    r = service.post("/api/devices/aa:bb:cc:00:00:01/block", json={"blocked": True})
    assert (r.status_code, r.content) == (500, b"")
    execute(service, "DROP TABLE device_custom_names")
    r = service.post("/api/devices/aa:bb:cc:00:00:01/name", json={"name": "x"})
    assert (r.status_code, r.content) == (500, b"")
    execute(service, "DROP TABLE device_events")
    assert service.get("/api/devices/aa:bb:cc:00:00:01/events").content == b"[]"
