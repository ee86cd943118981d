#!/usr/bin/env python3
"""One scan against a sender that floods the SSDP (and optionally the mDNS)
listener: the scan's duration, the service's peak memory and what it kept.

Runs in a private network namespace with loopback only (it re-executes itself
under `unshare -rn` unless TARVO_BENCH_NETNS=1 says it is in one already):
multicast is routed to loopback there, the flooder listens on UDP 1900 (and
5353) of the same namespace and answers the service's search with --answers
datagrams, each with its own USN, as fast as it can send them. With no default
route there is no sweep, so the scan is the two listening windows and the merge.

    python3 bench/discovery_flood_bench.py                          # build/, 300,000 answers
    python3 bench/discovery_flood_bench.py --binary OLD --binary NEW --answers 300000 --mdns
"""
import argparse
import importlib.util
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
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
    """Answers the first search on each port with `answers` datagrams."""

    def __init__(self, answers, mdns):
        self.answers, self.sent, self.seconds = answers, {}, {}
        self.socks = {"ssdp": self._bind(1900, "239.255.255.250")}
        if mdns:
            self.socks["mdns"] = self._bind(5353, "224.0.0.251")
        for name, s in self.socks.items():
            threading.Thread(target=self._serve, args=(name, s), daemon=True).start()

    @staticmethod
    def _bind(port, group):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
        return s

    def _serve(self, name, s):
        _, src = s.recvfrom(65535)
        start = time.monotonic()
        n = 0
        for i in range(self.answers):
            if name == "ssdp":
                d = (f"HTTP/1.1 200 OK\r\nSERVER: Linux UPnP/1.0 flood/1\r\nST: upnp:rootdevice\r\n"
                     f"USN: uuid:flood-{i}::upnp:rootdevice\r\n\r\n").encode()
            else:  # a PTR answer for _ipp._tcp.local from a new instance each time
                inst = f"p{i}".encode()
                d = (b"\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00" + bytes([len(inst)]) + inst +
                     b"\x04_ipp\x04_tcp\x05local\x00\x00\x0c\x00\x01\x00\x00\x00\x78\x00\x02\xc0\x0c")
            try:
                s.sendto(d, src)
                n += 1
            except OSError:
                pass
        self.sent[name] = n
        self.seconds[name] = time.monotonic() - start


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_once(h, binary, answers, mdns):
    h.BINARY = Path(binary)
    flood = Flooder(answers, mdns)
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
    for s in flood.socks.values():
        s.close()
    return {"binary": str(binary), "status": r.status_code, "durationMs": body.get("durationMs"),
            "wall_s": round(wall, 2), "devices": len(body.get("devices", [])),
            "peak_rss_before_kib": before, "peak_rss_after_kib": after, "sent": flood.sent,
            "send_s": {k: round(v, 2) for k, v in flood.seconds.items()},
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
    for _ in range(args.rounds):
        for b in binaries:
            print(json.dumps(run_once(h, b, args.answers, args.mdns)), flush=True)


if __name__ == "__main__":
    main()
