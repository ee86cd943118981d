"""A /23 LAN: the upper half is swept only with --whole-subnet; and a scan neither
sends the internet check nor depends on its answer."""
import re

import pytest

from lab import MACS, Lab

SUBNET = "10.213.52"  # 10.213.52.0/23: .52.x is the service host's own /24, .53.x the other half
LOWER = [f"{SUBNET}.1", f"{SUBNET}.10", f"{SUBNET}.100"]
UPPER = ["10.213.53.20", "10.213.53.254"]
CHECK_TARGET = "1.1.1.1"


def ip_key(ip):
    return tuple(int(p) for p in ip.split("."))


@pytest.fixture(scope="module")
def wide_lab():
    with Lab(subnet=SUBNET, prefix_len=23) as lab:
        gw = lab.add_gateway()
        lab.add_host("apple", 10, MACS["apple"], "johns-macbook.lab").dropbear()
        lab.add_host("printer", UPPER[0], MACS["hp"]).tcp_listener(9100)
        lab.add_host("edge", UPPER[1], MACS["unknown"])  # no daemon: port 80 refused
        lab.add_service_host()
        lab.start_dns()
        # Counts what reaches the gateway for the internet check's address; the
        # gateway forwards nothing, so an attempt there waits out its limit.
        gw.run("nft", "add", "table", "ip", "labcount")
        gw.run("nft", "add", "chain", "ip", "labcount", "pre", "{ type filter hook prerouting priority -300 ; }")
        gw.run("nft", "add", "rule", "ip", "labcount", "pre", "ip", "daddr", CHECK_TARGET, "counter")
        yield lab


def check_attempts(lab):
    out = lab.gateway.run("nft", "list", "chain", "ip", "labcount", "pre", capture=True)
    return int(re.search(r"counter packets (\d+)", out).group(1))


def scan(lab, service):
    lab.flush_neighbours(lab.service_host)
    r = service.post("/api/scan", timeout=180)
    assert r.status_code == 200, r.text
    return r.json()["devices"]


def test_upper_half_is_swept_only_with_the_option(wide_lab, tmp_path):
    found = {}
    for name, extra in [("plain", []), ("whole", ["--whole-subnet"])]:
        (tmp_path / name).mkdir()
        service = wide_lab.start_service(tmp_path / name, args=["--scan-concurrency", "32"] + extra)
        try:
            found[name] = scan(wide_lab, service)
            log = service.log()
        finally:
            service.stop()
        assert "WARN" not in log, log
    plain = [d["ip"] for d in found["plain"]]
    whole = [d["ip"] for d in found["whole"]]
    assert plain == LOWER
    # Swept in ascending order, the devices keep that order.
    assert whole == sorted(LOWER + UPPER, key=ip_key)
    far = {d["ip"]: d for d in found["whole"]}
    assert (far[UPPER[0]]["mac"], far[UPPER[0]]["vendor"], far[UPPER[0]]["openPorts"]) == (MACS["hp"], "HP", [9100])
    assert (far[UPPER[1]]["mac"], far[UPPER[1]]["openPorts"]) == (MACS["unknown"], [])


def described(devices):
    return [{k: v for k, v in d.items() if k not in ("firstSeen", "lastSeen")} for d in devices]


def test_scan_neither_sends_nor_waits_on_the_internet_check(wide_lab, tmp_path):
    gw = wide_lab.gateway
    service = wide_lab.start_service(tmp_path, args=["--scan-concurrency", "32", "--whole-subnet"])
    try:
        # The check hangs: nothing answers for its address.
        before = check_attempts(wide_lab)
        hanging = scan(wide_lab, service)
        assert check_attempts(wide_lab) == before, "the scan sent the internet check"
        assert service.get("/api/network/info", timeout=30).json()["hasInternet"] is False
        assert check_attempts(wide_lab) > before, "the network check did not reach the gateway"

        # The check answers: the gateway itself holds the address and accepts on 80.
        gw.run("ip", "addr", "add", f"{CHECK_TARGET}/32", "dev", "lo")
        try:
            gw.spawn("socat-check", ["socat", f"TCP-LISTEN:80,bind={CHECK_TARGET},reuseaddr,fork", "SYSTEM:true"],
                     ready=lambda: gw.listening(80) and CHECK_TARGET in gw.run("ss", "-ltnH", capture=True))
            assert service.get("/api/network/info", timeout=30).json()["hasInternet"] is True
            answering = scan(wide_lab, service)
        finally:
            gw.run("ip", "addr", "del", f"{CHECK_TARGET}/32", "dev", "lo", check=False)
    finally:
        service.stop()
    assert [d["ip"] for d in hanging] == sorted(LOWER + UPPER, key=ip_key)
    assert described(answering) == described(hanging)


def test_wider_mask_sweeps_the_slash20_around_the_local_address_and_says_so_once(workdir):
    # 10.213.64.0/19: the service host's /20 is 10.213.64.0/20; .80.x is the other /20.
    with Lab(subnet="10.213.64", prefix_len=19) as lab:
        lab.add_gateway()
        lab.add_host("inside", "10.213.79.254", MACS["hp"])
        lab.add_host("outside", "10.213.80.10", MACS["apple"])
        lab.add_service_host()
        lab.start_dns()
        service = lab.start_service(workdir, args=["--scan-concurrency", "64", "--whole-subnet"])
        first = [d["ip"] for d in scan(lab, service)]
        second = [d["ip"] for d in scan(lab, service)]
        log = service.log()
    assert first == second == ["10.213.64.1", "10.213.64.100", "10.213.79.254"]
    warning = ("WARN tarvo_service::scanner: Subnet mask 255.255.224.0 is wider than a /20: sweeping only the /20 "
               "around 10.213.64.100")
    assert log.count(warning) == 1, log
