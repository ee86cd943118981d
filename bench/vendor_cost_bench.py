#!/usr/bin/env python3
"""What the compiled-in maker registry costs: program size, start-up time and peak
memory (VmHWM), for one or more builds side by side.

    unshare -rn sh -c 'ip link set lo up; python3 bench/vendor_cost_bench.py OLD_BINARY NEW_BINARY'

Each binary is started ten times on a fresh database (timed from exec to its
listening line), then once on a database of 1,000 stored devices without a vendor
(what an inventory from an older build looks like) and asked for the device list 200
times; VmHWM is read after the start-up lookup and after the requests. Run it inside
a namespace of its own: the service starts here, and nothing else may reach it.
"""
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

LISTEN_RE = re.compile(rb"listening on http://127\.0\.0\.1:(\d+)")
RELOOKUP = b"looked up again"
DEAD = "http://127.0.0.1:9"


def start(binary, db, port):
    env = dict(os.environ, NO_COLOR="1", TARVO_CLOUD_URL=DEAD, TARVO_SPEEDTEST_URL=DEAD)
    log = open(db.with_suffix(f".{port}.log"), "w+b")
    t0 = time.perf_counter()
    p = subprocess.Popen([binary, "-p", str(port), "-d", str(db)], stdout=log, stderr=subprocess.DEVNULL, env=env,
                         stdin=subprocess.DEVNULL)
    while True:
        log.seek(0)
        text = log.read()
        if LISTEN_RE.search(text):
            return p, time.perf_counter() - t0, log
        if p.poll() is not None:
            raise RuntimeError(f"{binary} exited: {text!r}")
        time.sleep(0.001)


def hwm_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def stop(p):
    p.terminate()
    p.wait(5)


def seed(db, n=1000):
    with sqlite3.connect(db) as c:
        prefixes = ["24:6f:28", "44:47:cc", "dc:a6:32", "98:9b:cb", "d0:d0:03", "00:80:77", "20:85:93:b0", "02:11:22"]
        for i in range(n):
            p = prefixes[i % len(prefixes)]
            rest = ":".join("%02x" % ((i >> s) & 0xFF) for s in (16, 8, 0))[: 17 - len(p) - 1]
            mac = f"{p}:{rest}"
            c.execute("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                      "first_seen, last_seen, open_ports) VALUES (?, NULL, NULL, ?, ?, NULL, 'unknown', 0, 0, "
                      "'2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00', '[80,443]')",
                      (f"dev{i}", f"10.0.{i // 250}.{i % 250 + 1}", mac))


def measure(binary, work):
    size = Path(binary).stat().st_size
    stripped = work / "stripped"
    subprocess.run(["strip", "-o", str(stripped), binary], check=True)
    starts, hwm_start = [], []
    for i in range(10):
        db = work / f"fresh{i}.db"
        p, t, _ = start(binary, db, 41000 + i)
        time.sleep(0.3)
        hwm_start.append(hwm_kib(p.pid))
        stop(p)
        starts.append(t)
    db = work / "old-inventory.db"
    p, _, _ = start(binary, db, 41100)
    stop(p)
    seed(db)
    p, t_seeded, log = start(binary, db, 41101)
    deadline = time.time() + 10
    while time.time() < deadline:
        log.seek(0)
        if RELOOKUP in log.read():
            break
        time.sleep(0.01)
    hwm_relookup = hwm_kib(p.pid)
    for _ in range(200):
        urllib.request.urlopen("http://127.0.0.1:41101/api/devices", timeout=10).read()
    hwm_load = hwm_kib(p.pid)
    log.seek(0)
    line = [l for l in log.read().decode(errors="replace").splitlines() if "looked up again" in l]
    stop(p)
    return {
        "size_bytes": size,
        "stripped_bytes": stripped.stat().st_size,
        "startup_ms_median": round(statistics.median(starts) * 1000, 1),
        "startup_ms_max": round(max(starts) * 1000, 1),
        "vmhwm_kib_after_start_median": int(statistics.median(hwm_start)),
        "startup_ms_1000_stored": round(t_seeded * 1000, 1),
        "vmhwm_kib_after_relookup": hwm_relookup,
        "vmhwm_kib_after_200_device_lists": hwm_load,
        "relookup_line": line[0].split(": ", 1)[-1] if line else None,
    }


def main():
    for binary in sys.argv[1:]:
        with tempfile.TemporaryDirectory() as d:
            print(binary)
            for k, v in measure(binary, Path(d)).items():
                print(f"  {k}: {v}")


if __name__ == "__main__":
    main()
