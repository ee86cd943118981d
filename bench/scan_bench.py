#!/usr/bin/env python3
"""The service's scan side by side with nmap and arp-scan, on the same lab hosts in
one run; monitoring departures with a host that answers every other scan; and a
second lab on a /23 with hosts in both halves, swept whole with --whole-subnet.

Runs as root. Builds the standard lab plus the discovery daemons of the scan lab
tests (avahi on two hosts, minidlna, a host answering with malformed datagrams),
a host that drops port 80 silently (nftables) and a host that is away every other
cycle. Every tool runs inside the service host's namespace and nowhere else.

Per tool: wall time, the lab hosts it found of those on the link, and the frames
the service host sent onto the link meanwhile (its switch port's receive counter:
ARP, TCP, UDP and multicast alike). Then, for the service with the defaults and
with the options on, the "left" events of the flapping host over --cycles
monitoring cycles driven by POST /api/autoscan/scan-now.

    sudo python3 bench/scan_bench.py [--rounds N] [--cycles N] [--default-cycles N] [--binary PATH]

The /23 lab (10.213.54.0/23): the gateway and two hosts in the service host's own
/24, four hosts in the upper half (one dropping TCP 80, one with an open port 80,
one at the last host address); per tool the hosts found of those present and wall
time, for the service with the options and --whole-subnet (and without it, for
reference), nmap -sn of the /23 and arp-scan of the /23.

Installs what bench/packages.txt lists and is missing (nmap, arp-scan among them)
with scripts/install-deps.sh, which forbids daemons to start.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "lab"))

from discovery_daemons import avahi, hostile_responder, minidlna  # noqa: E402
from lab import MACS, Lab, standard_lab  # noqa: E402

SUBNET = "10.213.49"
WIDE = "10.213.54"  # 10.213.54.0/23
OPTIONS = ["--silent-hosts", "--scan-concurrency", "32", "--departure-misses", "3"]
PORTS = "22,23,80,443,445,548,554,3389,5000,5001,8080,8443,9100"
IP_RE = re.compile(r"\b(\d+\.\d+\.\d+\.\d+)\b")


def build(lab):
    hosts = standard_lab(lab)
    avahi(hosts["apple"], "johns-macbook", [("_airplay._tcp", 7000), ("_ssh._tcp", 22)])
    avahi(hosts["ubnt"], "unifi-nvr", [("_ipp._tcp", 631)])
    hosts["media"] = lab.add_host("media", 50, "02:5a:11:10:00:32")
    minidlna(hosts["media"])
    hostile_responder(hosts["printer"])
    hosts["silent"] = lab.add_host("silent", 70, "02:5a:11:10:00:46")
    hosts["silent"].drop_tcp(80)
    hosts["flapper"] = lab.add_host("flapper", 80, "02:5a:11:10:00:50")
    return hosts


def build_wide(lab):
    gw = lab.add_gateway()
    hosts = {"gw": gw}
    hosts["apple"] = lab.add_host("apple", 10, MACS["apple"], "johns-macbook.lab")
    hosts["apple"].dropbear()
    hosts["printer"] = lab.add_host("printer", 20, MACS["hp"], "hp-officejet.lab")
    hosts["printer"].tcp_listener(9100)
    hosts["ubnt"] = lab.add_host("ubnt", "10.213.55.30", MACS["ubiquiti"])
    hosts["ubnt"].dropbear()
    hosts["files"] = lab.add_host("files", "10.213.55.40", MACS["unknown"])
    hosts["files"].nginx()
    hosts["silent"] = lab.add_host("silent", "10.213.55.70", "02:5a:11:10:00:46")
    hosts["silent"].drop_tcp(80)
    hosts["edge"] = lab.add_host("edge", "10.213.55.254", "02:5a:11:10:00:fe")
    hosts["svc"] = lab.add_service_host()
    lab.start_dns()
    return hosts


def measure(lab, fn):
    """Wall time, frames sent and the result of fn(), from a flushed neighbour table."""
    svc = lab.service_host
    lab.flush_neighbours(svc)
    before = lab.sent_packets(svc)
    t0 = time.monotonic()
    out = fn()
    wall = time.monotonic() - t0
    return wall, lab.sent_packets(svc) - before, out


def service_rows(lab, wd, name, args, rounds, present, waits=None):
    rows = []
    service = lab.start_service(Path(tempfile.mkdtemp(prefix=f"{name}-", dir=wd)), args=args)
    try:
        if waits is not None:
            # The network check alone: its internet check waits out its 3 s limit
            # here, as the lab drops traffic to 1.1.1.1. Scans no longer wait for it.
            t0 = time.monotonic()
            service.get("/api/network/info", timeout=60)
            waits["network check (GET /api/network/info, not part of a scan)"] = time.monotonic() - t0
        for _ in range(rounds):
            wall, sent, r = measure(lab, lambda: service.post("/api/scan", timeout=300))
            ips = {d["ip"] for d in r.json()["devices"]}
            rows.append((wall, len(ips & present), sent, r.json()["durationMs"]))
    finally:
        service.stop()
    return rows


def tool_rows(lab, argv, rounds, present):
    rows = []
    for _ in range(rounds):
        wall, sent, out = measure(lab, lambda: lab.service_host.run(*argv, capture=True, timeout=300))
        ips = set(IP_RE.findall(out))
        rows.append((wall, len(ips & present), sent, None))
    return rows


def departures(lab, wd, name, args, cycles, flapper):
    """'left' events of the flapping host over `cycles` cycles, away on every other one."""
    service = lab.start_service(Path(tempfile.mkdtemp(prefix=f"{name}-", dir=wd)), args=args)
    fid = flapper.mac.replace(":", "")
    walls = []
    try:
        lab.flush_neighbours(lab.service_host)
        for i in range(cycles):
            flapper.set_away(i % 2 == 1)
            t0 = time.monotonic()
            r = service.post("/api/autoscan/scan-now", timeout=300)
            walls.append(time.monotonic() - t0)
            assert r.status_code == 200, r.status_code
        events = service.get("/api/timeline").json()["events"]
        left = sum(1 for e in events if e["deviceId"] == fid and e["eventType"] == "left")
        misses = cycles // 2
        return left, misses, statistics.median(walls)
    finally:
        flapper.set_away(False)
        service.stop()


def print_table(results, present):
    print("| tool | wall s | hosts found / present | frames sent |")
    print("|---|---|---|---|")
    for name, rows in results.items():
        wall = statistics.median(r[0] for r in rows)
        found = statistics.median(r[1] for r in rows)
        sent = statistics.median(r[2] for r in rows)
        print(f"| {name} | {wall:.2f} | {found:g} / {len(present)} | {sent:g} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cycles", type=int, default=20)
    ap.add_argument("--default-cycles", type=int, default=None,
                    help="cycles for the defaults' departures (each is a full 25 s scan; default --cycles)")
    ap.add_argument("--binary", default=os.environ.get("TARVO_BINARY", ROOT / "build" / "src" / "main" / "tarvo-service"))
    a = ap.parse_args()
    os.environ["TARVO_BINARY"] = str(a.binary)
    subprocess.run([ROOT / "scripts" / "install-deps.sh", ROOT / "bench" / "packages.txt"], check=True)

    with Lab(subnet=SUBNET) as lab:
        hosts = build(lab)
        # The hosts on the link, the service host aside (arp-scan never lists itself).
        present = {h.ip for n, h in hosts.items() if n != "svc"}
        results = {}
        waits = {}
        with tempfile.TemporaryDirectory(prefix="tarvo-scan-bench-") as wd:
            results["tarvo-service, defaults"] = service_rows(lab, wd, "plain", [], a.rounds, present)
            results["tarvo-service, " + " ".join(OPTIONS)] = service_rows(lab, wd, "opts", OPTIONS, a.rounds,
                                                                          present, waits)
            results["nmap -sn"] = tool_rows(lab, ["nmap", "-n", "-sn", f"{SUBNET}.0/24"], a.rounds, present)
            results[f"nmap -sn, then -p <the 13 ports> on the hosts up"] = tool_rows(
                lab, ["sh", "-c", f"nmap -n -sn -oG - {SUBNET}.0/24 | awk '/Up$/{{print $2}}' > {lab.root}/up.txt"
                      f" && nmap -n -Pn -p {PORTS} -iL {lab.root}/up.txt"], a.rounds, present)
            results["arp-scan --localnet"] = tool_rows(lab, ["arp-scan", "--localnet", "-I", "eth0"], a.rounds,
                                                       present)
            flap = {}
            flap["defaults"] = departures(lab, wd, "flap-plain", [], a.default_cycles or a.cycles,
                                          hosts["flapper"])
            flap["options on"] = departures(lab, wd, "flap-opts", OPTIONS, a.cycles, hosts["flapper"])

    with Lab(subnet=WIDE, prefix_len=23) as lab:
        wide_hosts = build_wide(lab)
        wide_present = {h.ip for n, h in wide_hosts.items() if n != "svc"}
        wide = {}
        with tempfile.TemporaryDirectory(prefix="tarvo-scan-bench-") as wd:
            wide["tarvo-service, " + " ".join(OPTIONS + ["--whole-subnet"])] = service_rows(
                lab, wd, "wide", OPTIONS + ["--whole-subnet"], a.rounds, wide_present)
            wide["tarvo-service, " + " ".join(OPTIONS) + " (its /24 only)"] = service_rows(
                lab, wd, "wide-24", OPTIONS, a.rounds, wide_present)
            wide[f"nmap -sn {WIDE}.0/23"] = tool_rows(lab, ["nmap", "-n", "-sn", f"{WIDE}.0/23"], a.rounds,
                                                     wide_present)
            wide[f"arp-scan {WIDE}.0/23"] = tool_rows(lab, ["arp-scan", "-I", "eth0", f"{WIDE}.0/23"], a.rounds,
                                                     wide_present)

    print(f"lab {SUBNET}.0/24: {len(present)} hosts on the link besides the service host "
          f"(one drops port 80, one is the flapping host), medians of {a.rounds} rounds\n")
    print_table(results, present)
    for name, t in waits.items():
        print(f"\nfixed wait: {name}: {t:.2f} s; the mDNS and SSDP windows: 3.00 s each, side by side")
    print("\n| service | cycles | misses of the flapping host | \"left\" events | median cycle s |")
    print("|---|---|---|---|---|")
    for name, (left, misses, wall) in flap.items():
        cycles = (a.default_cycles or a.cycles) if name == "defaults" else a.cycles
        print(f"| {name} | {cycles} | {misses} | {left} | {wall:.2f} |")
    upper = sum(1 for ip in wide_present if ip.startswith("10.213.55."))
    print(f"\nlab {WIDE}.0/23: {len(wide_present)} hosts on the link besides the service host, {upper} of them in "
          f"the upper half (one drops port 80), medians of {a.rounds} rounds\n")
    print_table(wide, wide_present)


if __name__ == "__main__":
    main()
