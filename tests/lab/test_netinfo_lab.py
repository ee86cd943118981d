"""Network facts as the service host sees them in the lab, where nothing leads out."""
import time

import pytest

SUBNET = "10.213.47"


@pytest.fixture(scope="module")
def service(std_lab, tmp_path_factory):
    lab, _ = std_lab
    svc = lab.start_service(tmp_path_factory.mktemp("svc"))
    yield svc
    svc.stop()


def test_network_info_reports_the_lab(service):
    start = time.monotonic()
    r = service.get("/api/network/info", timeout=30)
    elapsed = time.monotonic() - start
    assert r.status_code == 200
    body = r.json()
    assert list(body) == ["ssid", "bssid", "localIp", "gatewayIp", "subnetMask", "dnsServers", "hasInternet",
                          "isWifi", "signalStrength"]
    assert body == {"ssid": None, "bssid": None, "localIp": f"{SUBNET}.100", "gatewayIp": f"{SUBNET}.1",
                    "subnetMask": "255.255.255.0", "dnsServers": [f"{SUBNET}.1"], "hasInternet": False,
                    "isWifi": False, "signalStrength": None}
    # The gateway forwards nothing and says nothing: the check waits out its 3 s.
    assert 2.8 <= elapsed < 8, elapsed


def test_summary_with_empty_database(service):
    r = service.get("/api/summary", timeout=30)
    assert r.status_code == 200
    assert r.json() == {"totalDevices": 0, "onlineDevices": 0, "newDevices": 0, "blockedDevices": 0,
                        "networkName": "Unknown", "gatewayIp": f"{SUBNET}.1", "localIp": f"{SUBNET}.100",
                        "internetStatus": "disconnected"}


def test_host_without_a_default_route_knows_nothing_but_resolvers(lab, workdir):
    gw = lab.add_gateway()
    alone = lab.add_host("alone", 50, "02:5a:11:10:00:32")
    lab.start_dns()
    svc = lab.start_service(workdir, host=alone)
    body = svc.get("/api/network/info", timeout=30).json()
    assert body["localIp"] is None and body["gatewayIp"] is None and body["subnetMask"] is None
    assert body["hasInternet"] is False  # no route at all: refused at once, and that is not the internet
    s = svc.get("/api/summary", timeout=30).json()
    assert (s["networkName"], s["gatewayIp"], s["localIp"], s["internetStatus"]) == \
        ("Unknown", "Unknown", "Unknown", "disconnected")
