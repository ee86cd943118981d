#!/usr/bin/env python3
"""One scan against a sender that floods the SSDP (and optionally the mDNS)
listener: the scan's duration, the service's peak memory and what it kept.

Runs in a private network namespace with loopback only (it re-executes itself
under `unshare -rn` unless TARVO_BENCH_NETNS=1 says it is in one already):
multicast is routed to loopback there, and the flooder (flood_sender.c, built
with cc) listens on UDP 1900 (and 5353) of the same namespace and answers the
service's search with --answers datagrams, each with its own USN, as fast as
sendmmsg takes them. With no default
route there is no sweep, so the scan is the two listening windows and the merge.

    python3 bench/discovery_flood_bench.py                          # build/, 300,000 answers
    python3 bench/discovery_flood_bench.py --binary OLD --binary NEW --answers 300000 --mdns
"""
import argparse
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def in_private_namespace():
    if os.environ.get("TARVO_BENCH_NETNS") != "1":
        env = dict(os.environ, TARVO_BENCH_NETNS="1")
        flag = "-n" if os.geteuid() == 0 else "-rn"
        os.execvpe("unshare", ["unshare", flag, sys.executable, *sys.argv], env)
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
        subprocess.run(cmd, check=True)


def harness():
    spec = importlib.util.spec_from_file_location("tarvo_e2e_harness", ROOT / "tests" / "e2e" / "conftest.py")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


class Flooder:
    """flood_sender.c on UDP 1900 (and 5353): answers the service's first search
    there with `answers` datagrams."""

    def __init__(self, sender, answers, mdns):
        self.procs = {}
        ports = [("ssdp", 1900, "239.255.255.250")] + ([("mdns", 5353, "224.0.0.251")] if mdns else [])
        for name, port, group in ports:
            p = subprocess.Popen([sender, str(port), group, str(answers)], stdout=subprocess.PIPE, text=True)
            assert p.stdout.readline().strip() == "ready"
            self.procs[name] = p

    def results(self):
        out = {}
        for name, p in self.procs.items():
            try:
                out[name] = p.communicate(timeout=120)[0].strip()
            except subprocess.TimeoutExpired:  # never asked: nothing to say
                p.kill()
                out[name] = "no search came"
        return out


def build_sender(where):
    exe = Path(where) / "flood_sender"
    subprocess.run(["cc", "-O2", "-o", exe, ROOT / "bench" / "flood_sender.c"], check=True)
    return str(exe)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_once(h, sender, binary, answers, mdns):
    h.BINARY = Path(binary)
    flood = Flooder(sender, answers, mdns)
    with tempfile.TemporaryDirectory(prefix="tarvo-flood-") as d:
        svc = h.Service(d)
        try:
            svc.wait_listening(30)
            before = peak_kib(svc.proc.pid)
            t0 = time.monotonic()
            r = svc.post("/api/scan", timeout=600)
            wall = time.monotonic() - t0
            body = r.json()
            after = peak_kib(svc.proc.pid)
            log = svc.log()
        finally:
            svc.stop()
    sent = flood.results()
    return {"binary": str(binary), "status": r.status_code, "durationMs": body.get("durationMs"),
            "wall_s": round(wall, 2), "devices": len(body.get("devices", [])),
            "peak_rss_before_kib": before, "peak_rss_after_kib": after, "flood": sent,
            "window_lines": [line for line in log.splitlines() if "window" in line.lower() or "not read" in line]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", action="append")
    ap.add_argument("--answers", type=int, default=300_000)
    ap.add_argument("--mdns", action="store_true", help="flood the mDNS listener too")
    ap.add_argument("--rounds", type=int, default=1)
    args = ap.parse_args()
    in_private_namespace()
    h = harness()
    binaries = args.binary or [str(ROOT / "build" / "src" / "main" / "tarvo-service")]
    with tempfile.TemporaryDirectory(prefix="tarvo-flood-") as d:
        sender = build_sender(d)
        for _ in range(args.rounds):
            for b in binaries:
                print(json.dumps(run_once(h, sender, b, args.answers, args.mdns)), flush=True)


if __name__ == "__main__":
    main()
