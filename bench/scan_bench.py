#!/usr/bin/env python3
"""Wall time of a manual scan in the lab against the floor set by the fixed limits.

Runs as root: builds the standard lab plus the discovery daemons of the scan lab
tests (avahi on two hosts, minidlna, a host answering with malformed datagrams),
starts tarvo-service on the service host and times POST /api/scan.

The floor is what the fixed limits alone cost in this lab:
  the internet check (the lab drops traffic to 1.1.1.1, so its 3 s limit runs out)
  + the sweep: 100 ms for every swept address that does not answer
    (the live ones answer at once with an accept or a reset)
  + the per-host limits that run out: 2 s NetBIOS wait on hosts with 139/445 open
    and no name server, none here (the file server's nmbd answers)
The two 3-second listening windows run beside the sweep and are hidden by it.
What the scan takes beyond the floor is our own overhead (probing, lookups,
merge, storing).

    sudo python3 bench/scan_bench.py [--rounds N] [--binary PATH]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "lab"))

from discovery_daemons import avahi, hostile_responder, minidlna  # noqa: E402
from lab import Lab, standard_lab  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--binary", default=os.environ.get("TARVO_BINARY", ROOT / "build" / "src" / "main" / "tarvo-service"))
    a = ap.parse_args()
    os.environ["TARVO_BINARY"] = str(a.binary)

    with Lab(subnet="10.213.49") as lab:
        hosts = standard_lab(lab)
        avahi(hosts["apple"], "johns-macbook", [("_airplay._tcp", 7000), ("_ssh._tcp", 22)])
        avahi(hosts["ubnt"], "unifi-nvr", [("_ipp._tcp", 631)])
        hosts["media"] = lab.add_host("media", 50, "02:5a:11:10:00:32")
        minidlna(hosts["media"])
        hostile_responder(hosts["printer"])
        live = len(hosts)
        floor = 3.0 + (254 - live) * 0.100
        with tempfile.TemporaryDirectory(prefix="tarvo-scan-bench-") as wd:
            svc = lab.start_service(Path(wd))
            walls, durs = [], []
            for i in range(a.rounds):
                t0 = time.monotonic()
                r = svc.post("/api/scan", timeout=300)
                wall = time.monotonic() - t0
                body = r.json()
                walls.append(wall)
                durs.append(body["durationMs"] / 1000)
                print(f"round {i + 1}: status {r.status_code}, {len(body['devices'])} devices, "
                      f"wall {wall:.2f} s, durationMs {body['durationMs']}")
            svc.stop()
    med = statistics.median(walls)
    print(f"live hosts {live}; floor of the fixed limits {floor:.2f} s")
    print(f"median wall {med:.2f} s (scan itself {statistics.median(durs):.2f} s); "
          f"overhead over the floor {med - floor:+.2f} s ({(med / floor - 1) * 100:+.1f} %)")


if __name__ == "__main__":
    main()
