"""GET /api/network/info on a wired link, and on a Wi-Fi link with facts from
fake `nmcli` and `iw` (Linux) or the tests' Native Wi-Fi API (Windows, under Wine).

Runs in the suite's private network namespace; the links are veth pairs whose
peer stays down (see the default_link and wifi_link fixtures), so nothing leaves them.
"""
import os

import pytest

from conftest import linux_only, process_alive, wait_for

NM_IW = linux_only("nmcli and iw are the Linux program's Wi-Fi sources")

NM_BSSID = "aa:bb:cc:dd:ee:01"
IW_BSSID = "aa:bb:cc:dd:ee:02"
# An active network with escaped colons, as nmcli's terse form writes them; 85 % is -49 dBm.
NMCLI_ACTIVE = ("echo 'no:Neighbour:11\\:22\\:33\\:44\\:55\\:66:90'\n"
                "echo 'yes:Loft\\: 5G:AA\\:BB\\:CC\\:DD\\:EE\\:01:85'\n")
NMCLI_NONE_ACTIVE = "echo 'no:Neighbour:11\\:22\\:33\\:44\\:55\\:66:90'\n"
NOT_RUNNING = "echo 'Error: NetworkManager is not running.' >&2; exit 8\n"
IW_LINK = ("echo 'Connected to AA:BB:CC:DD:EE:02 (on tarvowl0)'\n"
           "printf '\\tSSID: Attic\\n\\tfreq: 2412\\n\\tsignal: -61 dBm\\n'\n")
IW_NONE = "exit 1\n"

NM = {"ssid": "Loft: 5G", "bssid": NM_BSSID, "signalStrength": -49}
IW = {"ssid": "Attic", "bssid": IW_BSSID, "signalStrength": -61}
NOTHING = {"ssid": None, "bssid": None, "signalStrength": None}


def hang(pidfile):
    """A tool that records its pid and never finishes on its own."""
    return f"echo $$ > {pidfile}\nexec sleep 60\n"


def test_wired_default_route(start_service, default_link):
    svc = start_service()
    r = svc.get("/api/network/info")
    assert r.status_code == 200, svc.log()
    body = r.json()
    assert (body["localIp"], body["gatewayIp"], body["subnetMask"]) == ("10.77.0.2", "10.77.0.1", "255.255.255.0")
    assert (body["isWifi"], body["ssid"], body["bssid"], body["signalStrength"]) == (False, None, None, None)


@NM_IW
@pytest.mark.parametrize("nmcli, iw, expected", [
    pytest.param(NMCLI_ACTIVE, IW_LINK, NM, id="nmcli-first"),
    pytest.param(NOT_RUNNING, IW_LINK, IW, id="no-networkmanager-iw"),
    pytest.param(NMCLI_NONE_ACTIVE, IW_LINK, IW, id="nmcli-none-active-iw"),
    pytest.param(NMCLI_ACTIVE, IW_NONE, NM, id="nmcli-without-iw"),
    pytest.param(NOT_RUNNING, IW_NONE, NOTHING, id="neither"),
])
def test_wifi_facts_from_nmcli_or_iw(start_service, wifi_link, nmcli, iw, expected):
    wifi_link["tool"]("nmcli", nmcli)
    wifi_link["tool"]("iw", iw)
    svc = start_service(prefix=wifi_link["prefix"], env=wifi_link["env"])
    r = svc.get("/api/network/info")
    assert r.status_code == 200, svc.log()
    body = r.json()
    assert body["isWifi"] is True
    assert {k: body[k] for k in expected} == expected
    assert body["localIp"] == "10.77.0.2" and body["gatewayIp"] == "10.77.0.1"


@NM_IW
def test_hanging_tools_are_ended_and_the_facts_still_answer(start_service, wifi_link, workdir):
    """A stalled nmcli gives way to iw; when iw stalls too the Wi-Fi values stay null."""
    nm_pid, iw_pid = workdir / "nmcli.pid", workdir / "iw.pid"
    wifi_link["tool"]("nmcli", hang(nm_pid))
    wifi_link["tool"]("iw", IW_LINK)
    svc = start_service(prefix=wifi_link["prefix"], env=wifi_link["env"])
    # Well below the fake's own 60 s: only the runner's limit can end the call in time.
    r = svc.get("/api/network/info", timeout=30)
    assert r.status_code == 200, svc.log()
    assert {k: r.json()[k] for k in IW} == IW

    wifi_link["tool"]("iw", hang(iw_pid))
    r = svc.get("/api/network/info", timeout=30)
    assert r.status_code == 200, svc.log()
    assert {k: r.json()[k] for k in NOTHING} == NOTHING
    assert r.json()["isWifi"] is True

    for pidfile in (nm_pid, iw_pid):
        pid = int(pidfile.read_text())
        assert wait_for(lambda: not process_alive(pid), 5), f"{pidfile.name}: tool still running"



# The tests' Wi-Fi API answers from a control file: "{link}" is the default
# route's adapter, OTHER another wireless adapter, listed first.
OTHER = "{11111111-2222-3333-4444-555555555555}"
JOINED = {"isWifi": True, "ssid": "Loft", "bssid": "aa:bb:cc:dd:ee:01", "signalStrength": -49}
NOT_JOINED = {"isWifi": True, "ssid": None, "bssid": None, "signalStrength": None}
WIRED = {"isWifi": False, "ssid": None, "bssid": None, "signalStrength": None}


@pytest.mark.parametrize("lines, expected", [
    pytest.param(["{link} connected 4c6f6674 aa:bb:cc:dd:ee:01 85"], JOINED, id="connected"),
    # An SSID is octets: Latin-1 and cut UTF-8 read as lossy text, not a failure.
    pytest.param(["{link} connected 436166e9 aa:bb:cc:dd:ee:01 85"], {**JOINED, "ssid": "Caf\ufffd"}, id="latin-1"),
    pytest.param(["{link} connected d094d0bee6 aa:bb:cc:dd:ee:01 85"], {**JOINED, "ssid": "До\ufffd"},
                 id="cut-utf-8"),
    pytest.param(["{link} connected e695b0e68daee7bd91 aa:bb:cc:dd:ee:01 85"], {**JOINED, "ssid": "数据网"},
                 id="utf-8"),
    pytest.param(["{link} connected - aa:bb:cc:dd:ee:01 40"], {**JOINED, "ssid": None, "signalStrength": -76},
                 id="hidden"),
    pytest.param(["{link} disconnected"], NOT_JOINED, id="disconnected"),
    # The joined network is the one of the adapter that carries the traffic.
    pytest.param([OTHER + " connected 4f74686572 11:22:33:44:55:66 99", "{link} disconnected"], NOT_JOINED,
                 id="another-adapter-connected"),
    pytest.param([OTHER + " connected 4f74686572 11:22:33:44:55:66 99",
                  "{link} connected 4c6f6674 aa:bb:cc:dd:ee:01 85"], JOINED, id="both-connected"),
    pytest.param([OTHER + " connected 4f74686572 11:22:33:44:55:66 99"], WIRED, id="route-not-on-wifi"),
    pytest.param([], WIRED, id="no-wifi-adapter"),
    pytest.param(None, WIRED, id="no-wlan-service"),
])
def test_wifi_facts_from_the_native_wifi_api(start_service, wlan, lines, expected):
    if lines is None:
        wlan.stop()
    else:
        wlan.set(*lines)
    svc = start_service(env=wlan.env)
    r = svc.get("/api/network/info")
    assert r.status_code == 200, svc.log()
    body = r.json()
    assert {k: body[k] for k in expected} == expected
    assert (body["localIp"], body["gatewayIp"]) == ("10.77.0.2", "10.77.0.1")
    summary = svc.get("/api/summary")
    assert summary.status_code == 200
    assert summary.json()["networkName"] == (expected["ssid"] or "Unknown")


def test_wifi_access_denied_is_said_once_and_nothing_fails(start_service, wlan):
    # Windows 11 without location consent: connected, but the connection query is denied.
    wlan.set("{link} denied")
    svc = start_service(env=wlan.env)
    for _ in range(3):
        r = svc.get("/api/network/info")
        assert r.status_code == 200, svc.log()
        assert {k: r.json()[k] for k in NOT_JOINED} == NOT_JOINED
    assert svc.get("/api/summary").json()["networkName"] == "Unknown"
    # Consent given later: the facts come back without a restart.
    wlan.set("{link} connected 4c6f6674 aa:bb:cc:dd:ee:01 85")
    assert {k: svc.get("/api/network/info").json()[k] for k in JOINED} == JOINED
    warnings = [line for line in svc.log().splitlines() if " WARN " in line and "location" in line]
    assert len(warnings) == 1, svc.log()
