"""Cloud account, token persistence, restore at start-up and device upload,
against the local fake cloud (tests/e2e/fakes/cloud_fake.py).

Every service started here is checked afterwards: neither its database files nor
its log may contain a token the fake handed out or an account's password.
"""
import os
import sqlite3
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "fakes"))
from cloud_fake import CloudFake  # noqa: E402

from conftest import DEAD_URL, WINE, wait_for  # noqa: E402

# Proxy settings from the outer environment must not capture requests to the fake.
NO_PROXY = {"no_proxy": "*", "NO_PROXY": "*", "http_proxy": "", "HTTP_PROXY": "", "https_proxy": "",
            "HTTPS_PROXY": "", "all_proxy": "", "ALL_PROXY": ""}
EMAIL, PASSWORD = "owner@example.com", "correct horse battery staple"
RESTORING = "Restoring cloud authentication..."
RESTORED = "Cloud authentication restored successfully"
RESTORE_FAILED = "Failed to restore cloud auth (will need to re-login): "


@pytest.fixture
def cloud():
    fake = CloudFake().start()
    fake.add_account(EMAIL, PASSWORD)
    yield fake
    fake.stop()


@pytest.fixture
def start(start_service, cloud, workdir):
    """start(**kw) -> Service talking to the fake; secrets checked at teardown."""
    started = []

    def _start(cloud_url=None, env=None, **kw):
        full = {"TARVO_CLOUD_URL": cloud_url or cloud.url, **NO_PROXY, **(env or {})}
        kw.setdefault("db", workdir / "tarvo.db")
        svc = start_service(env=full, **kw)
        started.append(svc)
        return svc

    yield _start
    secrets_ = set(cloud.issued) | {a["password"] for a in cloud.accounts.values()}
    for svc in started:
        texts = {"log": svc.log_path.read_bytes(), "stderr": svc.err_path.read_bytes()}
        for f in Path(svc.db_path).parent.glob(Path(svc.db_path).name + "*"):
            texts[f.name] = f.read_bytes()
        for name, data in texts.items():
            for s in secrets_:
                assert s.encode() not in data, f"a secret appears in the clear in {name}"


def restart(svc, start):
    svc.stop()
    return start()


def restore_outcome(svc):
    """The log once the restore of the stored sign-in (which runs while the
    service already serves) has logged its outcome."""
    assert wait_for(lambda: RESTORED in svc.log() or RESTORE_FAILED in svc.log(), 90), svc.log()
    return svc.log()


def auth_row(svc):
    with sqlite3.connect(svc.db_path) as c:
        return c.execute("SELECT access_token, refresh_token, updated_at FROM cloud_auth").fetchall()


def sync_row(svc):
    with sqlite3.connect(svc.db_path) as c:
        return c.execute("SELECT enabled, last_sync FROM cloud_sync").fetchall()


def login(svc, email=EMAIL, password=PASSWORD):
    return svc.post("/api/cloud/login", json={"email": email, "password": password})


def status(svc):
    r = svc.get("/api/cloud/status")
    assert r.status_code == 200
    return r.json()


def error_lines(svc):
    return [line for line in svc.log().splitlines() if " ERROR " in line]


def add_devices(svc, devices):
    with sqlite3.connect(svc.db_path) as c:
        c.executemany(
            "INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new,"
            " first_seen, last_seen, open_ports) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 0, ?8, ?9, '[22,80]')",
            devices)


DEVICES = [
    ("aa:00:00:00:00:01", "My label", "printer.lan", "10.9.0.5", "aa:00:00:00:00:01", "Acme", "printer",
     "2025-01-01T00:00:00+00:00", "2025-01-02T00:00:00+00:00"),
    ("aa:00:00:00:00:02", None, None, "10.9.0.6", "aa:00:00:00:00:02", None, "unknown",
     "2025-01-01T00:00:00.5+00:00", "2025-01-03T00:00:00+00:00"),
]


# ---- account -------------------------------------------------------------------

class TestAccount:
    def test_status_before_sign_in_shows_stored_last_sync(self, start, cloud):
        svc = start()
        assert status(svc) == {"isLoggedIn": False, "email": None, "cloudSyncEnabled": False, "lastSync": None}
        with sqlite3.connect(svc.db_path) as c:
            c.execute("INSERT INTO cloud_sync (id, enabled, last_sync) VALUES (1, 0, '2025-02-03T04:05:06+00:00')")
        assert status(svc)["lastSync"] == "2025-02-03T04:05:06+00:00"
        assert cloud.calls() == []

    def test_login_sets_session_and_stores_tokens_protected(self, start, cloud):
        svc = start()
        r = login(svc, password="wrong")
        assert (r.status_code, r.content) == (401, b"")
        errors = error_lines(svc)
        assert len(errors) == 1 and "Cloud login failed: ApiError(Invalid credentials)" in errors[0]
        assert status(svc)["isLoggedIn"] is False and auth_row(svc) == []

        r = login(svc)
        assert r.status_code == 200
        assert r.json() == {"isLoggedIn": True, "email": EMAIL, "cloudSyncEnabled": False, "lastSync": None}
        assert status(svc) == {"isLoggedIn": True, "email": EMAIL, "cloudSyncEnabled": False, "lastSync": None}
        sent = cloud.calls("/auth/login")[-1]
        assert sent["body"] == {"email": EMAIL, "password": PASSWORD}
        assert sent["content_type"] == "application/json"
        assert "Authorization" not in sent["headers"]
        rows = auth_row(svc)
        assert len(rows) == 1
        # Stored, but not as the tokens the cloud handed out (checked for every service at teardown too).
        access, refresh, _ = rows[0]
        assert access and refresh and access not in cloud.issued and refresh not in cloud.issued

    @pytest.mark.parametrize("switch, kind", [("malformed", "NetworkError("), ("nonjson", "NetworkError("),
                                              ("garbled-error", "NetworkError("), ("down", "NetworkError(")])
    def test_login_cloud_failures_are_401(self, start, cloud, switch, kind):
        svc = start(cloud_url=DEAD_URL if switch == "down" else None)
        cloud.mode["/auth/login"] = switch
        r = login(svc)
        assert (r.status_code, r.content) == (401, b"")
        assert any("Cloud login failed: " + kind in line for line in error_lines(svc))
        assert status(svc)["isLoggedIn"] is False
        assert auth_row(svc) == []

    def test_login_body_shape_is_refused_before_any_cloud_call(self, start, cloud):
        svc = start()
        for body in [{"email": EMAIL}, {"email": EMAIL, "password": 5}, ["x"]]:
            assert svc.post("/api/cloud/login", json=body).status_code == 422
            assert svc.post("/api/cloud/register", json=body).status_code == 422
        assert cloud.calls() == []

    def test_login_gives_up_after_30_seconds(self, start, cloud):
        svc = start()
        cloud.mode["/auth/login"] = "hang"  # headers sent, body never completes
        t0 = time.monotonic()
        r = login(svc)
        elapsed = time.monotonic() - t0
        assert r.status_code == 401
        assert 29 <= elapsed < 40, elapsed
        assert any("Cloud login failed: NetworkError(" in line for line in error_lines(svc))

    def test_register(self, start, cloud):
        svc = start()
        assert login(svc).status_code == 200
        assert svc.post("/api/cloud/sync/enable").status_code == 200
        r = svc.post("/api/cloud/register", json={"email": "new@example.com", "password": "pw-new-1"})
        assert r.status_code == 200
        # The answer says false whatever the flag holds; the flag itself is unchanged.
        assert r.json() == {"isLoggedIn": True, "email": "new@example.com", "cloudSyncEnabled": False,
                            "lastSync": None}
        assert status(svc) == {"isLoggedIn": True, "email": "new@example.com", "cloudSyncEnabled": True,
                               "lastSync": None}
        assert cloud.calls("/auth/register")[-1]["body"] == {"email": "new@example.com", "password": "pw-new-1"}

        r = svc.post("/api/cloud/register", json={"email": EMAIL, "password": "x"})
        assert (r.status_code, r.content) == (400, b"")
        assert any("Cloud registration failed: ApiError(Email already registered)" in line
                   for line in error_lines(svc))
        assert status(svc)["email"] == "new@example.com"

        # The row holds the registration's tokens: a restart signs in as the new account.
        svc = restart(svc, start)
        assert RESTORED in restore_outcome(svc)
        assert status(svc)["email"] == "new@example.com"

    def test_logout(self, start, cloud):
        svc = start()
        r = svc.post("/api/cloud/logout")
        assert (r.status_code, r.content) == (200, b"")

        assert login(svc).status_code == 200
        assert svc.post("/api/cloud/sync/enable").status_code == 200
        calls = len(cloud.calls())
        r = svc.post("/api/cloud/logout")
        assert (r.status_code, r.content) == (200, b"")
        assert len(cloud.calls()) == calls, "logout must not contact the cloud"
        assert status(svc) == {"isLoggedIn": False, "email": None, "cloudSyncEnabled": False, "lastSync": None}
        assert auth_row(svc) == []
        assert sync_row(svc) == [(1, None)], "the stored sync flag is kept"

        svc = restart(svc, start)
        assert RESTORING not in svc.log()
        assert status(svc) == {"isLoggedIn": False, "email": None, "cloudSyncEnabled": True, "lastSync": None}


# ---- sync flag and upload ------------------------------------------------------------

class TestSync:
    def test_sync_flag(self, start, cloud):
        svc = start()
        for path in ("/api/cloud/sync/enable", "/api/cloud/sync"):
            r = svc.post(path)
            assert (r.status_code, r.content) == (401, b"")
        assert sync_row(svc) == [] and status(svc)["cloudSyncEnabled"] is False
        assert cloud.calls() == []
        r = svc.post("/api/cloud/sync/disable")
        assert (r.status_code, r.content) == (200, b"")
        assert sync_row(svc) == [(0, None)]

        assert login(svc).status_code == 200
        assert svc.post("/api/cloud/sync/enable").status_code == 200
        assert status(svc)["cloudSyncEnabled"] is True and sync_row(svc) == [(1, None)]
        svc = restart(svc, start)
        assert status(svc)["cloudSyncEnabled"] is True
        assert svc.post("/api/cloud/sync/disable").status_code == 200
        assert status(svc)["cloudSyncEnabled"] is False and sync_row(svc) == [(0, None)]

    def test_upload_creates_home_network_without_wifi(self, start, cloud):
        svc = start()
        add_devices(svc, DEVICES)
        assert login(svc).status_code == 200
        r = svc.post("/api/cloud/sync")
        assert r.status_code == 200, svc.log()
        body = r.json()
        assert list(body) == ["success", "syncedDevices", "newDevices", "timestamp"]
        assert body["success"] is True and body["syncedDevices"] == 2 and body["newDevices"] == 2
        assert status(svc)["lastSync"] == body["timestamp"]
        assert sync_row(svc) == [(0, body["timestamp"])]

        created = cloud.calls("/networks")
        assert [c["method"] for c in created] == ["GET", "POST"]
        # No Wi-Fi in this namespace: no ssid, no bssid, the default name.
        assert created[1]["body"]["name"] == "Home Network"
        assert created[1]["body"]["ssid"] is None and created[1]["body"]["bssid"] is None
        assert list(created[1]["body"]) == ["name", "ssid", "bssid", "gatewayIp", "subnet", "location"]
        net_id = cloud.networks[0]["id"]
        upload = cloud.calls(f"/networks/{net_id}/sync")
        assert len(upload) == 1
        sent = upload[0]["body"]
        assert sent["scanDurationMs"] is None and sent["lastScan"]
        by_id = {d["localId"]: d for d in sent["devices"]}
        assert by_id == {
            "aa:00:00:00:00:01": {"localId": "aa:00:00:00:00:01", "mac": "aa:00:00:00:00:01", "ip": "10.9.0.5",
                                  "hostname": "printer.lan", "vendor": "Acme", "deviceType": "printer",
                                  "isOnline": True, "firstSeen": "2025-01-01T00:00:00+00:00",
                                  "lastSeen": "2025-01-02T00:00:00+00:00"},
            "aa:00:00:00:00:02": {"localId": "aa:00:00:00:00:02", "mac": "aa:00:00:00:00:02", "ip": "10.9.0.6",
                                  "hostname": None, "vendor": None, "deviceType": "unknown",
                                  "isOnline": True, "firstSeen": "2025-01-01T00:00:00.5+00:00",
                                  "lastSeen": "2025-01-03T00:00:00+00:00"},
        }
        for c in cloud.calls()[1:]:
            assert c["headers"].get("Authorization") == "Bearer " + cloud.issued[0]

        # Without a bssid nothing can match: every upload makes a new network.
        r2 = svc.post("/api/cloud/sync")
        assert r2.status_code == 200
        assert len(cloud.networks) == 2
        assert r2.json()["syncedDevices"] == 2 and r2.json()["newDevices"] == 2

    def test_upload_of_empty_inventory(self, start, cloud):
        svc = start()
        assert login(svc).status_code == 200
        r = svc.post("/api/cloud/sync")
        assert r.status_code == 200
        assert r.json()["syncedDevices"] == 0 and r.json()["newDevices"] == 0
        assert cloud.calls(f"/networks/{cloud.networks[0]['id']}/sync")[0]["body"]["devices"] == []

    @pytest.mark.parametrize("path, switch, line", [
        ("/networks", "refuse", "Failed to get/create network: ApiError(Refused by test)"),
        ("/networks", "malformed", "Failed to get/create network: NetworkError("),
        ("/networks/*", "nonjson", "Failed to sync devices: NetworkError("),
        ("/networks/*", "malformed", "Failed to sync devices: NetworkError("),
    ])
    def test_upload_failures_are_500(self, start, cloud, path, switch, line):
        svc = start()
        add_devices(svc, DEVICES[:1])
        assert login(svc).status_code == 200
        cloud.mode[path] = switch
        r = svc.post("/api/cloud/sync")
        assert (r.status_code, r.content) == (500, b"")
        errors = error_lines(svc)
        assert len(errors) == 1 and line in errors[0], errors
        assert status(svc)["lastSync"] is None and status(svc)["isLoggedIn"] is True

    def test_token_renewed_near_expiry(self, start, cloud):
        cloud.expires_in = 299  # inside the five-minute margin from the start
        svc = start()
        assert login(svc).status_code == 200
        first_access = cloud.issued[0]
        assert svc.post("/api/cloud/sync").status_code == 200
        assert len(cloud.calls("/auth/refresh")) >= 1
        assert cloud.calls("/auth/refresh")[0]["body"] == {"refresh_token": cloud.issued[1]}
        listed = cloud.calls("/networks")[0]
        assert listed["headers"]["Authorization"] == "Bearer " + cloud.issued[2]
        assert listed["headers"]["Authorization"] != "Bearer " + first_access

    def test_refused_renewal_signs_out_but_keeps_row(self, start, cloud):
        cloud.expires_in = 200
        svc = start()
        assert login(svc).status_code == 200
        row = auth_row(svc)
        cloud.mode["/auth/refresh"] = "refuse"
        r = svc.post("/api/cloud/sync")
        assert (r.status_code, r.content) == (500, b"")
        assert any("Failed to get/create network: NotAuthenticated" in line for line in error_lines(svc))
        assert status(svc)["isLoggedIn"] is False
        assert auth_row(svc) == row
        assert svc.post("/api/cloud/sync").status_code == 401


# ---- restore at start-up -------------------------------------------------------------

class TestRestore:
    def signed_in(self, start):
        svc = start()
        assert login(svc).status_code == 200
        row = auth_row(svc)
        svc.stop()
        return row

    def test_empty_table_logs_nothing(self, start, cloud):
        svc = start()
        assert "cloud" not in svc.log().lower()
        assert cloud.calls() == []

    def test_valid_row_restored(self, start, cloud):
        row = self.signed_in(start)
        svc = start()
        log = restore_outcome(svc)
        assert RESTORING in log and RESTORED in log and RESTORE_FAILED not in log
        assert status(svc) == {"isLoggedIn": True, "email": EMAIL, "cloudSyncEnabled": False, "lastSync": None}
        me = cloud.calls("/auth/me")
        assert len(me) == 1 and me[0]["headers"]["Authorization"] == "Bearer " + cloud.issued[0]
        assert cloud.calls("/auth/refresh") == []
        assert auth_row(svc) == row
        assert svc.post("/api/cloud/sync").status_code == 200

    def test_expired_access_renewed_and_kept(self, start, cloud):
        """The fake spends a refresh token on use: the renewed pair must be what is
        kept, or the next start is signed out."""
        row = self.signed_in(start)
        cloud.expire_access_tokens()
        svc = start()
        assert RESTORED in restore_outcome(svc)
        assert [c["path"] for c in cloud.calls()[1:]] == ["/auth/me", "/auth/refresh"]
        assert status(svc)["isLoggedIn"] is True and status(svc)["email"] == EMAIL
        assert auth_row(svc) != row, "renewed tokens replace the stored ones"
        # The session works with the renewed tokens.
        assert svc.post("/api/cloud/sync").status_code == 200
        assert cloud.calls("/networks")[0]["headers"]["Authorization"] == "Bearer " + cloud.issued[2]
        # Restarted with the stored pair renewed again: still signed in.
        cloud.expire_access_tokens()
        svc = restart(svc, start)
        assert RESTORED in restore_outcome(svc)
        assert cloud.calls("/auth/refresh")[-1]["body"] == {"refresh_token": cloud.issued[3]}
        assert status(svc)["isLoggedIn"] is True

    def test_renewal_in_use_is_kept_and_done_once(self, start, cloud):
        """Renewals while serving replace the stored tokens too; requests that find
        the token due at once share one renewal (a second would spend the token the
        first already spent, and sign the user out)."""
        cloud.expires_in = 200  # inside the five-minute margin: every use renews
        svc = start()
        add_devices(svc, DEVICES[:1])
        assert login(svc).status_code == 200
        row = auth_row(svc)
        with ThreadPoolExecutor(4) as pool:
            answers = list(pool.map(lambda _: svc.post("/api/cloud/sync").status_code, range(4)))
        assert answers == [200] * 4
        assert status(svc)["isLoggedIn"] is True
        # The same refresh token was never sent twice.
        sent = [c["body"]["refresh_token"] for c in cloud.calls("/auth/refresh")]
        assert sent and len(sent) == len(set(sent)), sent
        assert auth_row(svc) != row
        cloud.expires_in = 3600
        cloud.expire_access_tokens()
        svc = restart(svc, start)
        assert RESTORED in restore_outcome(svc)
        assert status(svc)["isLoggedIn"] is True

    def test_listens_at_once_while_the_cloud_hangs(self, start, cloud):
        """A cloud that accepts and never answers holds only the restore: the API
        answers from the start, the status says signed out until the check ends."""
        self.signed_in(start)
        cloud.mode["/auth/me"] = "hang"
        cloud.hang_seconds = 60
        started = time.monotonic()
        svc = start()  # returns once the listening line is logged
        r = svc.get("/api/status", timeout=10)
        assert r.status_code == 200
        assert status(svc)["isLoggedIn"] is False
        # Both answers came while the check of the stored tokens still waited on the cloud.
        assert wait_for(lambda: cloud.calls("/auth/me"), 20)
        assert RESTORED not in svc.log() and RESTORE_FAILED not in svc.log()
        assert time.monotonic() - started < cloud.hang_seconds

    @pytest.mark.parametrize("trouble", ["down", "me-malformed", "refresh-malformed"])
    def test_unreachable_or_garbled_cloud_keeps_row(self, start, cloud, trouble):
        row = self.signed_in(start)
        if trouble == "down":
            svc = start(cloud_url=DEAD_URL)
        elif trouble == "me-malformed":
            cloud.mode["/auth/me"] = "malformed"
            svc = start()
        else:
            # /auth/me refuses the expired token; the renewal's answer cannot be read.
            cloud.expire_access_tokens()
            cloud.mode["/auth/refresh"] = "malformed"
            svc = start()
        log = restore_outcome(svc)
        assert RESTORING in log and RESTORE_FAILED + "NetworkError(" in log and RESTORED not in log
        assert status(svc)["isLoggedIn"] is False
        assert auth_row(svc) == row, "a cloud that cannot be reached must not cost the sign-in"
        if trouble != "refresh-malformed":  # that renewal used up the refresh token at the fake
            svc.stop()
            cloud.mode.clear()
            svc = start()
            assert RESTORED in restore_outcome(svc) and status(svc)["isLoggedIn"] is True

    # A cloud that is up but failing keeps the row like an unreachable one, on the
    # check of the access token and on the renewal after it.
    @pytest.mark.parametrize("code", [500, 502, 503, 504, 408, 429])
    @pytest.mark.parametrize("step", ["me", "refresh"])
    def test_failing_cloud_keeps_row(self, start, cloud, step, code):
        row = self.signed_in(start)
        if step == "refresh":
            cloud.expire_access_tokens()
        cloud.mode[f"/auth/{step}"] = f"status-{code}"
        svc = start()
        log = restore_outcome(svc)
        assert RESTORE_FAILED + "NetworkError(" in log and RESTORED not in log, log
        assert status(svc)["isLoggedIn"] is False
        assert auth_row(svc) == row, f"HTTP {code} must not cost the sign-in"
        # A failing check is no refusal: no renewal is tried on its account.
        expected = ["/auth/me"] if step == "me" else ["/auth/me", "/auth/refresh"]
        assert [c["path"] for c in cloud.calls()[1:]] == expected
        svc.stop()
        cloud.mode.clear()
        svc = start()
        assert RESTORED in restore_outcome(svc) and status(svc)["isLoggedIn"] is True

    @pytest.mark.parametrize("code", [400, 403, 404, 410])
    def test_other_refusals_delete_row(self, start, cloud, code):
        self.signed_in(start)
        cloud.mode["/auth/*"] = f"status-{code}"
        svc = start()
        log = restore_outcome(svc)
        assert RESTORE_FAILED + "NotAuthenticated" in log and RESTORED not in log
        assert [c["path"] for c in cloud.calls()[1:]] == ["/auth/me", "/auth/refresh"]
        assert auth_row(svc) == []
        assert status(svc)["isLoggedIn"] is False

    def test_refused_tokens_delete_row(self, start, cloud):
        self.signed_in(start)
        cloud.revoke_all()
        svc = start()
        log = restore_outcome(svc)
        assert RESTORE_FAILED + "NotAuthenticated" in log and RESTORED not in log
        assert [c["path"] for c in cloud.calls()[1:]] == ["/auth/me", "/auth/refresh"]
        assert auth_row(svc) == []
        assert status(svc)["isLoggedIn"] is False
        svc = restart(svc, start)
        assert RESTORING not in svc.log()


class TestCloudUrl:
    @pytest.mark.parametrize("url", ["http://cloud.example.com/cloud/api", "ftp://127.0.0.1/cloud/api",
                                     "not a url"])
    def test_non_https_url_refused_at_start(self, start_service, url):
        svc = start_service(env={"TARVO_CLOUD_URL": url, **NO_PROXY}, wait=False)
        assert svc.proc.wait(10) == 1
        err = svc.stderr()
        assert err.startswith("Error: ") and "TARVO_CLOUD_URL" in err
        assert "Tarvo Service listening" not in svc.log()


# ---- upload with Wi-Fi facts -----------------------------------------------------------

BSSID = "aa:bb:cc:00:11:22"


@pytest.fixture
def wifi(request):
    """A Wi-Fi link joined to "Attic Wifi": a fake `iw` on PATH that reports the
    association (Linux), or the tests' Native Wi-Fi API (Windows, under Wine)."""
    if WINE:
        wlan = request.getfixturevalue("wlan")
        wlan.set(f"{{link}} connected {b'Attic Wifi'.hex()} {BSSID} 87")
        return {"prefix": [], "env": wlan.env}
    wifi_link = request.getfixturevalue("wifi_link")
    wifi_link["tool"]("iw", f"echo 'Connected to {BSSID.upper()} (on {wifi_link['link']})'\n"
                            "printf '\\tSSID: Attic Wifi\\n\\tsignal: -48 dBm\\n'\n")
    return wifi_link


class TestSyncWithWifi:
    def test_network_found_by_bssid(self, start, cloud, wifi):
        cloud.add_network(EMAIL, "Other", ssid="Attic Wifi", bssid="aa:bb:cc:00:11:99")
        wanted = cloud.add_network(EMAIL, "Renamed in the cloud", bssid=BSSID)
        cloud.add_network(EMAIL, "Later duplicate", bssid=BSSID)
        svc = start(prefix=wifi["prefix"], env=wifi["env"])
        add_devices(svc, DEVICES[:1])
        assert login(svc).status_code == 200
        r = svc.post("/api/cloud/sync")
        assert r.status_code == 200, svc.log()
        assert [c["method"] for c in cloud.calls("/networks")] == ["GET"], "no network may be created"
        assert len(cloud.calls(f"/networks/{wanted}/sync")) == 1
        assert r.json()["syncedDevices"] == 1

    def test_network_created_from_wifi_facts(self, start, cloud, wifi):
        cloud.add_network(EMAIL, "Attic Wifi", ssid="Attic Wifi")  # same name and SSID, no bssid
        svc = start(prefix=wifi["prefix"], env=wifi["env"])
        assert login(svc).status_code == 200
        assert svc.post("/api/cloud/sync").status_code == 200, svc.log()
        created = [c for c in cloud.calls("/networks") if c["method"] == "POST"]
        assert len(created) == 1
        assert created[0]["body"] == {"name": "Attic Wifi", "ssid": "Attic Wifi", "bssid": BSSID,
                                      "gatewayIp": "10.77.0.1", "subnet": "255.255.255.0", "location": None}


def test_network_created_from_an_ssid_that_is_not_utf8(start, cloud, wlan):
    # Latin-1 octets: the upload carries them as lossy text instead of failing.
    wlan.set(f"{{link}} connected 436166e9 {BSSID} 87")
    svc = start(env=wlan.env)
    assert login(svc).status_code == 200
    r = svc.post("/api/cloud/sync")
    assert r.status_code == 200, svc.log()
    created = [c for c in cloud.calls("/networks") if c["method"] == "POST"]
    assert [(c["body"]["name"], c["body"]["ssid"], c["body"]["bssid"]) for c in created] == [
        ("Caf\ufffd", "Caf\ufffd", BSSID)]
