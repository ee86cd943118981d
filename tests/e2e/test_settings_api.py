"""Application settings against the real binary: defaults, strict bodies, stored form."""
import pytest

from storage_db import execute

DEFAULTS = (b'{"autoScan":true,"scanInterval":30,"notifications":{"newDevice":false,"deviceOffline":false,'
            b'"securityAlerts":false},"theme":"dark","startOnBoot":false,"minimizeToTray":true}')
CUSTOM = {"minimizeToTray": False, "theme": "", "startOnBoot": True, "scanInterval": 0, "autoScan": False,
          "notifications": {"securityAlerts": True, "deviceOffline": False, "newDevice": True, "sound": "x"},
          "unknownMember": [1, 2]}
CUSTOM_STORED = ('{"autoScan":false,"scanInterval":0,"notifications":{"newDevice":true,"deviceOffline":false,'
                 '"securityAlerts":true},"theme":"","startOnBoot":true,"minimizeToTray":false}')


def stored(service):
    return execute(service, "SELECT key, value FROM settings")


def test_fresh_database_answers_defaults(service):
    r = service.get("/api/settings")
    assert (r.status_code, r.content, r.headers["content-type"]) == (200, DEFAULTS, "application/json")
    assert stored(service) == [], "reading writes nothing"


def test_save_stores_compact_in_declared_order(service):
    r = service.post("/api/settings", json=CUSTOM)
    assert (r.status_code, r.text) == (200, CUSTOM_STORED)
    assert stored(service) == [("app_settings", CUSTOM_STORED)]
    assert service.get("/api/settings").text == CUSTOM_STORED
    again = dict(CUSTOM, theme="light", scanInterval=4294967295)
    r = service.post("/api/settings", json=again)
    assert r.status_code == 200 and r.json()["scanInterval"] == 4294967295
    assert len(stored(service)) == 1
    assert service.get("/api/settings").json()["theme"] == "light"


def without(key):
    d = {k: v for k, v in CUSTOM.items() if k != key}
    return d


@pytest.mark.parametrize("body", [
    without("minimizeToTray"), without("notifications"), without("theme"),
    dict(CUSTOM, notifications={"newDevice": True, "deviceOffline": False}),
    dict(CUSTOM, scanInterval=-1), dict(CUSTOM, scanInterval=4294967296), dict(CUSTOM, scanInterval="30"),
    dict(CUSTOM, scanInterval=1.5), dict(CUSTOM, autoScan=None), dict(CUSTOM, theme=1), [], "settings",
])
def test_bad_documents_are_refused_and_change_nothing(service, body):
    assert service.post("/api/settings", json=CUSTOM).status_code == 200
    r = service.post("/api/settings", json=body)
    assert r.status_code == 422
    assert r.text.startswith("Failed to deserialize the JSON body into the target type")
    assert stored(service) == [("app_settings", CUSTOM_STORED)]


def test_body_framing_errors(service):
    assert service.post("/api/settings", data=DEFAULTS).status_code == 415
    r = service.post("/api/settings", data=b"{", headers={"Content-Type": "application/json"})
    assert r.status_code == 400
    assert stored(service) == []


@pytest.mark.parametrize("text", [
    CUSTOM_STORED.replace(',"minimizeToTray":false', ""),   # lacks one member
    "not json at all",
    '{"autoScan":"yes","scanInterval":0,"notifications":{"newDevice":true,"deviceOffline":false,'
    '"securityAlerts":true},"theme":"","startOnBoot":true,"minimizeToTray":false}',
    "[]",
])
def test_unreadable_stored_document_answers_defaults_and_stays(service, text):
    execute(service, "INSERT INTO settings (key, value) VALUES ('app_settings', ?)", (text,))
    r = service.get("/api/settings")
    assert (r.status_code, r.content) == (200, DEFAULTS)
    assert stored(service) == [("app_settings", text)]


def test_stored_document_from_outside_is_answered_in_declared_order(service):
    text = ('{"theme":"blue","extra":1,"minimizeToTray":true,"startOnBoot":false,"scanInterval":15,'
            '"notifications":{"securityAlerts":false,"deviceOffline":true,"newDevice":false},"autoScan":true}')
    execute(service, "INSERT INTO settings (key, value) VALUES ('app_settings', ?)", (text,))
    assert service.get("/api/settings").text == (
        '{"autoScan":true,"scanInterval":15,"notifications":{"newDevice":false,"deviceOffline":true,'
        '"securityAlerts":false},"theme":"blue","startOnBoot":false,"minimizeToTray":true}')


def test_failed_save_is_500_and_keeps_the_old_document(service):
    assert service.post("/api/settings", json=CUSTOM).status_code == 200
    # A trigger from outside makes every write to the table fail.
    execute(service, "CREATE TRIGGER no_writes BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'read only'); END")
    execute(service, "CREATE TRIGGER no_inserts BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'read only'); END")
    r = service.post("/api/settings", json=dict(CUSTOM, theme="new"))
    assert (r.status_code, r.content) == (500, b"")
    assert stored(service) == [("app_settings", CUSTOM_STORED)]
    assert service.get("/api/settings").text == CUSTOM_STORED


# Bodies with a repeated member, written out because a dict cannot hold one.
REPEATED_UNDECLARED = CUSTOM_STORED[:-1] + ',"extra":1,"notifications2":{},"extra":2}'
REPEATED_NESTED_UNDECLARED = CUSTOM_STORED.replace('"newDevice":true,', '"newDevice":true,"sound":1,"sound":2,')
REPEATED_DECLARED = CUSTOM_STORED[:-1] + ',"theme":"again"}'
REPEATED_NESTED_DECLARED = CUSTOM_STORED.replace('"newDevice":true,', '"newDevice":true,"newDevice":true,')


@pytest.mark.parametrize("body,status", [
    (REPEATED_UNDECLARED, 200),
    (REPEATED_NESTED_UNDECLARED, 200),
    (REPEATED_DECLARED, 422),
    (REPEATED_NESTED_DECLARED, 422),
])
def test_repeated_members_refused_only_where_declared(service, body, status):
    r = service.post("/api/settings", data=body.encode(), headers={"Content-Type": "application/json"})
    assert r.status_code == status, r.text
    if status == 200:
        assert r.text == CUSTOM_STORED
        assert stored(service) == [("app_settings", CUSTOM_STORED)]
    else:
        assert "duplicate field" in r.text
        assert stored(service) == []


def test_stored_document_with_a_repeated_unknown_member_is_read(service):
    execute(service, "INSERT INTO settings (key, value) VALUES ('app_settings', ?)", (REPEATED_UNDECLARED,))
    assert service.get("/api/settings").text == CUSTOM_STORED
    execute(service, "UPDATE settings SET value = ?", (REPEATED_DECLARED,))
    assert service.get("/api/settings").content == DEFAULTS
