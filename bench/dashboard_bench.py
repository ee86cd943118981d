#!/usr/bin/env python3
"""Dashboard benchmark: headless Chromium from navigation to a rendered device
table, with 1,000 and 10,000 stored devices, and what the page transfers.

Measures; asserts nothing. Runs itself inside a private network namespace
(`unshare -rn`) where only loopback exists, starts the service there with
--dashboard on a seeded database, and drives Debian's chromium through
chromium-driver.

    bench/dashboard_bench.py                       # build/src/main/tarvo-service
    TARVO_BINARY=/path/to/tarvo-service bench/dashboard_bench.py
    BENCH_ROUNDS=5 bench/dashboard_bench.py        # loads per size (the default)
"""
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BINARY = Path(os.environ.get("TARVO_BINARY", ROOT / "build" / "src" / "main" / "tarvo-service"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
SIZES = (1000, 10000)
TYPES = ["phone", "computer", "tablet", "tv", "router", "iot", "printer", "camera", "console", "unknown"]


def in_private_netns():
    with open("/proc/self/net/dev") as f:
        return [line.split(":")[0].strip() for line in f.readlines()[2:]] == ["lo"]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def seed(db, n):
    rnd = random.Random(n)
    con = sqlite3.connect(db, isolation_level=None)
    con.execute("BEGIN")
    rows = []
    for i in range(n):
        mac = "%02X:%02X:%02X:%02X:%02X:%02X" % (rnd.choice([0x00, 0x3C, 0xDA, 0x02]), i >> 16 & 255, i >> 8 & 255, i & 255, 1, 2)
        ports = json.dumps(sorted(rnd.sample([22, 53, 80, 443, 445, 631, 8080, 9100], rnd.randint(0, 3))))
        rows.append((f"dev-{i:05d}", f"Device {i} {rnd.choice(['living room', 'office', 'kitchen', 'garage'])}",
                     f"host-{i}.lan", f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}", mac,
                     rnd.choice(["Acme", "Brother", "Samsung", None]), rnd.choice(TYPES), rnd.random() < .05,
                     rnd.random() < .2, "2026-01-01T00:00:00+00:00", "2026-12-01T00:00:00+00:00", ports))
    con.executemany("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                    "first_seen, last_seen, open_ports) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    con.execute("COMMIT")
    con.close()


def start_service(workdir, db):
    port = free_port()
    env = dict(os.environ, NO_COLOR="1", TARVO_CLOUD_URL="http://127.0.0.1:9", TARVO_SPEEDTEST_URL="http://127.0.0.1:9",
               XDG_CONFIG_HOME=str(workdir / "config"))
    log = open(workdir / f"service-{port}.log", "wb")
    proc = subprocess.Popen([str(BINARY), "-p", str(port), "-d", str(db), "--dashboard"], stdout=log,
                            stderr=subprocess.STDOUT, env=env, stdin=subprocess.DEVNULL)
    import urllib.request
    for _ in range(200):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=1)
            return proc, f"http://127.0.0.1:{port}"
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("the service did not start: " + (workdir / f"service-{port}.log").read_text())


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="tarvo-bench-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,900",
                 f"--user-data-dir={profile}"):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    drv = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=opts)
    return drv, profile


# From navigation start to the moment the table's first page of rows is in the
# document and laid out (the page sets data-ready once its rows are drawn).
MEASURE = """
const done = arguments[arguments.length - 1];
const check = () => {
  if (document.body && document.body.dataset.ready === 'devices' && document.querySelector('#device-rows tr')) {
    requestAnimationFrame(() => done({
      ms: performance.now(),
      rows: document.querySelectorAll('#device-rows tr').length,
      shown: document.getElementById('device-count').textContent,
      transfer: performance.getEntriesByType('resource').concat(performance.getEntriesByType('navigation'))
        .map(e => ({name: e.name, transfer: e.transferSize, body: e.encodedBodySize})),
    }));
  } else setTimeout(check, 5);
};
check();
"""


# Sorting the whole list by IP and filtering it by type, each redrawn: the click
# and change handlers run synchronously, so the span covers the sort, the filter and
# the new rows; the next animation frame is when they are on screen.
INTERACT = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
document.querySelector('th[data-key="ip"] button').click();
const t1 = performance.now();
const sel = [...document.querySelectorAll('select')].find(s => [...s.options].some(o => o.value === 'phone'));
sel.value = 'phone';
sel.dispatchEvent(new Event('change'));
const t2 = performance.now();
requestAnimationFrame(() => done({sort: t1 - t0, filter: t2 - t1}));
"""


def main():
    if not in_private_netns():
        os.execvp("unshare", ["unshare", "-rn", sys.executable] + sys.argv)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    drv, profile = browser()
    drv.set_script_timeout(120)
    out = {}
    try:
        for n in SIZES:
            workdir = Path(tempfile.mkdtemp(prefix="tarvo-dash-bench-"))
            db = workdir / "tarvo.db"
            proc, url = start_service(workdir, db)  # creates the schema
            seed(db, n)
            times, acts, last = [], [], None
            # The first load fills the HTTP cache: each measured load after it is a cold one
            # (cache cleared), so every byte is fetched from the service.
            for r in range(ROUNDS + 1):
                drv.execute_cdp_cmd("Network.clearBrowserCache", {})
                drv.get("about:blank")
                drv.get(f"{url}/#/devices")
                last = drv.execute_async_script(MEASURE)
                if r:
                    times.append(last["ms"])
                    acts.append(drv.execute_async_script(INTERACT))
            proc.terminate()
            proc.wait()
            shutil.rmtree(workdir, ignore_errors=True)
            page = [e for e in last["transfer"] if "/api/" not in e["name"]]
            apis = [e for e in last["transfer"] if "/api/" in e["name"]]
            out[n] = dict(median_ms=statistics.median(times), min_ms=min(times), max_ms=max(times), rows=last["rows"],
                          sort_ms=statistics.median(a["sort"] for a in acts),
                          filter_ms=statistics.median(a["filter"] for a in acts),
                          shown=last["shown"], page_bytes=sum(e["transfer"] for e in page),
                          page_files=len(page), api_bytes=sum(e["transfer"] for e in apis),
                          api=[(e["name"].split("/", 3)[-1], e["transfer"]) for e in apis])
            print(f"{n:>6} devices: navigation to rendered table median {out[n]['median_ms']:.0f} ms "
                  f"(min {out[n]['min_ms']:.0f}, max {out[n]['max_ms']:.0f}, {ROUNDS} loads); {out[n]['shown']}, "
                  f"{out[n]['rows']} rows in the document; page {out[n]['page_bytes']} bytes in {out[n]['page_files']} files, "
                  f"API answers {out[n]['api_bytes']} bytes; sort by IP {out[n]['sort_ms']:.0f} ms, "
                  f"filter by type {out[n]['filter_ms']:.0f} ms (medians)", flush=True)
    finally:
        drv.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(out, indent=2))


if __name__ == "__main__":
    main()
