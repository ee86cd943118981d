"""Alerts and timeline API against the real binary: query records, marking read, windows."""
import pytest

from storage_db import ago, execute, executemany, stamp

U32_MAX = 4294967295


def seed_alerts(service, n_unread, n_read):
    rows = []
    for i in range(n_unread + n_read):
        rows.append(("new_device", "New device %d" % i, "m", "dev-%d" % i if i % 3 else None, "info",
                     1 if i >= n_unread else 0, ago(minutes=1000 - i)))
    executemany(service, "INSERT INTO alerts (alert_type, title, message, device_id, severity, is_read, timestamp) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
    return rows


def test_fresh_database(service):
    r = service.get("/api/alerts")
    assert (r.status_code, r.content) == (200, b'{"alerts":[],"unreadCount":0}')
    r = service.get("/api/timeline")
    assert (r.status_code, r.content) == (200, b'{"events":[],"periodHours":24}')
    assert service.post("/api/alerts/read-all").status_code == 200
    assert service.post("/api/alerts/1/read").status_code == 200


def test_alert_list_defaults_limit_and_unread_only(service):
    rows = seed_alerts(service, n_unread=40, n_read=20)
    r = service.get("/api/alerts")
    assert r.status_code == 200
    body = r.json()
    assert list(body) == ["alerts", "unreadCount"]
    assert len(body["alerts"]) == 50 and body["unreadCount"] == 40
    assert [a["title"] for a in body["alerts"]] == [rows[i][1] for i in range(59, 9, -1)], "newest first"
    first = body["alerts"][0]
    assert list(first) == ["id", "alertType", "title", "message", "deviceId", "severity", "isRead", "timestamp"]
    assert first["isRead"] is True and first["id"] == 60

    cases = [("limit=0", 0), ("limit=+5", 5), ("limit=5&other=x", 5), ("limit=18446744073709551615", 60),
             ("unreadOnly=true", 40), ("unreadOnly=true&limit=0", 0), ("unreadOnly=false&limit=3", 3),
             ("limit=007", 7)]
    for query, count in cases:
        r = service.get("/api/alerts?" + query)
        assert r.status_code == 200, query
        assert len(r.json()["alerts"]) == count, query
        assert r.json()["unreadCount"] == 40, query
    assert all(not a["isRead"] for a in service.get("/api/alerts?unreadOnly=true").json()["alerts"])


@pytest.mark.parametrize("path", [
    "/api/alerts?unreadOnly=yes", "/api/alerts?unreadOnly=True", "/api/alerts?unreadOnly=1",
    "/api/alerts?unreadOnly=", "/api/alerts?limit=-1", "/api/alerts?limit=abc", "/api/alerts?limit=",
    "/api/alerts?limit=1.5", "/api/alerts?limit=%2B%2B5", "/api/alerts?limit=18446744073709551616",
    "/api/alerts?limit=5&limit=6", "/api/alerts?unreadOnly=true&unreadOnly=true",
    "/api/timeline?hours=-1", "/api/timeline?hours=4294967296", "/api/timeline?hours=1&hours=2",
    "/api/timeline?hours=x", "/api/timeline?hours=",
])
def test_bad_query_is_the_frames_400_before_the_database(service, path):
    # Without the tables any database access would show as an empty answer, not a 400.
    execute(service, "DROP TABLE alerts")
    execute(service, "DROP TABLE device_events")
    r = service.get(path)
    assert r.status_code == 400
    assert r.text.startswith("Failed to deserialize query string")


def test_mark_read_and_read_all(service):
    seed_alerts(service, n_unread=3, n_read=0)
    for _ in range(2):
        r = service.post("/api/alerts/2/read")
        assert (r.status_code, r.content) == (200, b"")
    assert execute(service, "SELECT id FROM alerts WHERE is_read = 1 ORDER BY id") == [(2,)]
    for unknown in ["999", "-7", "0", "+3"]:
        assert service.post("/api/alerts/%s/read" % unknown).status_code == 200, unknown
    assert execute(service, "SELECT id FROM alerts WHERE is_read = 1 ORDER BY id") == [(2,), (3,)]
    for bad in ["abc", "1.0", "9223372036854775808", "%20"]:
        r = service.post("/api/alerts/%s/read" % bad)
        assert r.status_code == 400, bad
        assert r.text.startswith("Invalid URL"), bad
    assert service.get("/api/alerts").json()["unreadCount"] == 1

    r = service.post("/api/alerts/read-all")
    assert (r.status_code, r.content) == (200, b"")
    r = service.get("/api/alerts?unreadOnly=true")
    assert r.content == b'{"alerts":[],"unreadCount":0}'
    assert len(service.get("/api/alerts").json()["alerts"]) == 3


def test_database_failures(service):
    execute(service, "DROP TABLE alerts")
    assert service.post("/api/alerts/1/read").status_code == 404
    assert service.post("/api/alerts/read-all").status_code == 500
    assert service.get("/api/alerts").content == b'{"alerts":[],"unreadCount":0}'
    execute(service, "DROP TABLE device_events")
    assert service.get("/api/timeline?hours=5").content == b'{"events":[],"periodHours":5}'


def test_alert_rows_that_fail_the_row_rule_are_left_out(service):
    seed_alerts(service, n_unread=3, n_read=0)
    execute(service, "UPDATE alerts SET is_read = NULL WHERE id = 2")
    body = service.get("/api/alerts").json()
    assert [a["id"] for a in body["alerts"]] == [3, 1]
    assert execute(service, "SELECT COUNT(*) FROM alerts")[0][0] == 3


def test_timeline_windows(service):
    events = [
        ("a", "joined", None, ago(hours=1)),
        ("b", "left", "gone", ago(hours=30)),
        ("c", "renamed", "Renamed to: C", ago(hours=-2)),      # stamped in the future
        ("d", "joined", None, "1990-06-01T00:00:00+00:00"),
        ("e", "joined", None, "1700-01-01T00:00:00+00:00"),
    ]
    executemany(service, "INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES (?, ?, ?, ?)",
                events)
    cases = [("", 24, ["c", "a"]), ("?hours=48", 48, ["c", "a", "b"]), ("?hours=0", 0, ["c"]),
             ("?hours=%2B2", 2, ["c", "a"]), ("?hours=400000", 400000, ["c", "a", "b", "d"]),
             # Windows that reach past what the clock can hold start at its earliest day: everything.
             ("?hours=%d" % (U32_MAX - 1), U32_MAX - 1, ["c", "a", "b", "d", "e"]),
             ("?hours=%d" % U32_MAX, U32_MAX, ["c", "a", "b", "d", "e"])]
    for query, hours, ids in cases:
        r = service.get("/api/timeline" + query)
        assert r.status_code == 200, query
        body = r.json()
        assert list(body) == ["events", "periodHours"]
        assert body["periodHours"] == hours, query
        assert [e["deviceId"] for e in body["events"]] == ids, query
    r = service.get("/api/timeline?hours=48")
    assert r.json()["events"][2] == {"id": 2, "deviceId": "b", "eventType": "left", "details": "gone",
                                     "timestamp": events[1][3]}


def test_timeline_shows_events_the_device_api_wrote(service):
    service.post("/api/devices/dev-1/name", json={"name": "Kettle"})
    body = service.get("/api/timeline").json()
    assert [(e["deviceId"], e["eventType"], e["details"]) for e in body["events"]] == \
        [("dev-1", "renamed", "Renamed to: Kettle")]
