#!/usr/bin/python3
"""API benchmark: tarvo-service against nginx and two Go net/http peers.

Runs inside a private network namespace (run_api_bench.sh makes it); refuses to
run anywhere else. Prints req/s, p99 and ratios for GET /api/status and
GET /api/devices, start-up time to the listening line, resident memory idle and
after every load round, and idle context switches (wake-ups) per process.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

LISTEN_RE = re.compile(rb"Tarvo Service listening on http://127\.0\.0\.1:(\d+)")
STATUS_BODY = b'{"version":"1.0.0","uptimeSeconds":0,"status":"running"}'
VARY = "origin, access-control-request-method, access-control-request-headers"
DEAD_URL = "http://127.0.0.1:9"


def in_private_netns():
    with open("/proc/self/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on {port}")


def service_env(work):
    env = dict(os.environ)
    env.update({"NO_COLOR": "1", "TARVO_CLOUD_URL": DEAD_URL, "TARVO_SPEEDTEST_URL": DEAD_URL,
                "XDG_CONFIG_HOME": str(work / "config")})
    return env


def start_service(binary, db, work, port=None):
    """Starts the service; returns (proc, port, seconds from exec to the listening line)."""
    port = port or free_port()
    t0 = time.monotonic()
    proc = subprocess.Popen([str(binary), "-p", str(port), "-d", str(db)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=service_env(work), cwd=work)
    while True:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"service exited before listening ({proc.wait()})")
        if LISTEN_RE.search(line):
            elapsed = time.monotonic() - t0
            break
    # Keep draining the log so the service never blocks on a full pipe.
    drain = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
    proc.stdout.close()
    proc._drain = drain
    return proc, port, elapsed


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    d = getattr(proc, "_drain", None)
    if d:
        d.wait()


def seed(db, count):
    """Adds `count` devices of realistic shape (about 176 bytes of JSON each)."""
    rng = random.Random(7)
    vendors = ["Apple, Inc.", "Samsung Electronics Co.,Ltd", "TP-LINK TECHNOLOGIES CO.,LTD.", None,
               "Raspberry Pi Trading Ltd", "Sonos, Inc.", "Hewlett Packard"]
    types = ["phone", "computer", "tablet", "tv", "router", "iot", "printer", "camera", "console", "unknown"]
    port_sets = ["[]", "[80]", "[22,80,443]", "[53,80,443,8080]", "[139,445]", "[554]", "[9100,631,80]"]
    con = sqlite3.connect(db)
    rows = []
    for i in range(count):
        mac = "%02x:%02x:%02x:%02x:%02x:%02x" % (0x3c, 0x22, 0xfb, i >> 16 & 255, i >> 8 & 255, i & 255)
        ip = f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}"
        host = f"host-{i}.lan" if rng.random() < 0.7 else None
        name = host.split(".")[0] if host else None
        first = "2025-03-01T10:15:30.%06d+00:00" % rng.randrange(1000000)
        last = "2025-03-02T08:%02d:%02d.123456700+00:00" % (rng.randrange(60), rng.randrange(60))
        rows.append((mac, name, host, ip, mac.upper(), rng.choice(vendors), rng.choice(types),
                     0, rng.randrange(2), first, last, rng.choice(port_sets)))
    con.executemany("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                    "first_seen, last_seen, open_ports) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    con.commit()
    con.close()


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    except urllib.error.HTTPError as e:
        return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()


def tasks(pid):
    out = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                st = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        out.append((tid, comm, int(st["voluntary_ctxt_switches"]) + int(st["nonvoluntary_ctxt_switches"])))
    return out


def pids_of(proc):
    """The server process and, for nginx, its workers."""
    pids = [proc.pid]
    try:
        kids = Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split()
        pids += [int(k) for k in kids]
    except OSError:
        pass
    return pids


def mem_kb(proc, field="VmRSS"):
    total = 0
    for pid in pids_of(proc):
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                total += int(line.split()[1])
    return total


def thread_count(proc):
    return sum(len(os.listdir(f"/proc/{p}/task")) for p in pids_of(proc))


def switches(proc):
    return {(p, tid, comm): n for p in pids_of(proc) for tid, comm, n in tasks(p)}


def parse_wrk(text):
    def to_ms(v):
        m = re.match(r"([\d.]+)(us|ms|s|m)$", v)
        n, unit = float(m.group(1)), m.group(2)
        return n * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    p99 = to_ms(re.search(r"^\s+99%\s+(\S+)", text, re.M).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", text)
    return rps, p99, errors.group(0) if errors else ""


def wrk(url, seconds, threads, conns):
    r = subprocess.run(["wrk", f"-t{threads}", f"-c{conns}", f"-d{seconds}s", "--latency", url],
                       capture_output=True, text=True, check=True)
    return parse_wrk(r.stdout)


def nginx_start(work, port):
    root = work / "nginx"
    work.chmod(0o755)  # nginx workers run as an unprivileged user
    (root / "www" / "api").mkdir(parents=True)
    (root / "tmp").mkdir()
    (root / "www" / "api" / "status").write_bytes(STATUS_BODY)
    # Mapped root in a user namespace cannot switch to another user: run without workers then.
    multi = os.environ.get("BENCH_NGINX_SINGLE") != "1"
    conf = f"""
daemon off;
master_process {'on' if multi else 'off'};
worker_processes {os.cpu_count() or 1};
pid {root}/nginx.pid;
error_log {root}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {root}/tmp/body;
  proxy_temp_path {root}/tmp/proxy;
  fastcgi_temp_path {root}/tmp/fastcgi;
  uwsgi_temp_path {root}/tmp/uwsgi;
  scgi_temp_path {root}/tmp/scgi;
  default_type application/json;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    root {root}/www;
    location = /api/status {{
      add_header access-control-allow-origin "*";
      add_header vary "{VARY}";
    }}
  }}
}}
"""
    (root / "nginx.conf").write_text(conf)
    proc = subprocess.Popen(["nginx", "-p", str(root), "-c", str(root / "nginx.conf")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port, proc)
    return proc


def peer_start(binary, port, *args):
    proc = subprocess.Popen([str(binary), "-addr", f"127.0.0.1:{port}", *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env={**os.environ, "GOMAXPROCS": str(os.cpu_count() or 1)})
    wait_port(port, proc)
    return proc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--service", required=True)
    ap.add_argument("--peers", required=True, help="folder with status-peer and devices-peer")
    ap.add_argument("--devices", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=int(os.environ.get("BENCH_SECONDS", 10)))
    ap.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", 3)))
    ap.add_argument("--idle", type=int, default=int(os.environ.get("BENCH_IDLE", 30)))
    ap.add_argument("--starts", type=int, default=10)
    a = ap.parse_args()
    if not in_private_netns():
        sys.exit("run me inside a private network namespace (run_api_bench.sh does that)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
    work = Path(tempfile.mkdtemp(prefix="tarvo-bench-"))
    procs = []
    try:
        run(a, work, procs)
    finally:
        for p in procs:
            stop(p)
        shutil.rmtree(work, ignore_errors=True)


def run(a, work, procs):
    peers = Path(a.peers)
    db = work / "tarvo.db"
    # The service writes its own schema; the devices go in afterwards.
    p, _, _ = start_service(a.service, db, work)
    stop(p)
    seed(db, a.devices)

    # Start-up: exec to the listening line, empty cloud_auth, seeded database.
    starts = []
    for _ in range(a.starts):
        p, _, t = start_service(a.service, db, work)
        starts.append(t * 1000)
        stop(p)

    svc, svc_port, _ = start_service(a.service, db, work)
    procs.append(svc)
    t_start = time.monotonic()
    ports = {"go-status": free_port(), "go-devices": free_port(), "nginx": free_port()}
    go_status = peer_start(peers / "status-peer", ports["go-status"])
    go_devices = peer_start(peers / "devices-peer", ports["go-devices"], "-db", str(db))
    nginx = nginx_start(work, ports["nginx"])
    procs += [go_status, go_devices, nginx]
    servers = {"tarvo": svc, "go-status": go_status, "go-devices": go_devices, "nginx": nginx}

    # The answers must be the same bytes, or the comparison means nothing.
    url = {
        ("status", "tarvo"): f"http://127.0.0.1:{svc_port}/api/status",
        ("status", "go"): f"http://127.0.0.1:{ports['go-status']}/api/status",
        ("status", "nginx"): f"http://127.0.0.1:{ports['nginx']}/api/status",
        ("devices", "tarvo"): f"http://127.0.0.1:{svc_port}/api/devices",
        ("devices", "go"): f"http://127.0.0.1:{ports['go-devices']}/api/devices",
    }
    bodies = {}
    have_devices = True
    for key, u in url.items():
        st, hdr, body = get(u)
        if key == ("devices", "tarvo") and st == 404:
            have_devices = False  # the route is not in the service yet
            continue
        bodies[key] = body
        assert st == 200, (key, st)
        assert hdr.get("content-type") == "application/json", (key, hdr)
        assert hdr.get("access-control-allow-origin") == "*", (key, hdr)
        assert hdr.get("vary") == VARY, (key, hdr)
    for k in ("go", "nginx"):
        assert bodies[("status", k)] == STATUS_BODY, (k, bodies[("status", k)])
    assert bodies[("status", "tarvo")] == STATUS_BODY, bodies[("status", "tarvo")]
    assert len(json.loads(bodies[("devices", "go")])["devices"]) == a.devices
    if have_devices and bodies[("devices", "tarvo")] != bodies[("devices", "go")]:
        raise SystemExit("GET /api/devices: the service and the Go peer answer different bytes")
    print(f"devices stored: {a.devices}, /api/devices body {len(bodies[('devices', 'go')])} bytes"
          + ("" if have_devices else " (service has no /api/devices yet)"))

    # Idle: settle, then count every thread's context switches over the window.
    time.sleep(max(0.0, 2.0 - (time.monotonic() - t_start)))
    idle_rss = {k: mem_kb(p) for k, p in servers.items()}
    idle_threads = {k: thread_count(p) for k, p in servers.items()}
    before = {k: switches(p) for k, p in servers.items()}
    time.sleep(a.idle)
    after = {k: switches(p) for k, p in servers.items()}
    wakeups = {}
    for k in servers:
        per = {key: after[k][key] - before[k].get(key, 0) for key in after[k]}
        wakeups[k] = (sum(per.values()), sorted(((v, key[2]) for key, v in per.items() if v), reverse=True)[:4])

    targets = [("status", "tarvo"), ("status", "go"), ("status", "nginx")]
    if have_devices:
        targets += [("devices", "tarvo"), ("devices", "go")]
    for t in targets:  # warm-up
        wrk(url[t], 2, 2, 64)
    results = {t: [] for t in targets}
    rss_rounds = []
    for r in range(a.rounds):
        for t in targets:
            results[t].append(wrk(url[t], a.seconds, 2, 64))
        rss_rounds.append(mem_kb(svc))
        print(f"round {r + 1}: " + ", ".join(f"{t[0]}/{t[1]} {results[t][-1][0]:.0f} req/s p99 "
                                            f"{results[t][-1][1]:.2f} ms" for t in targets)
              + f"; tarvo VmRSS {rss_rounds[-1]} kB", flush=True)
        for t in targets:
            if results[t][-1][2]:
                print(f"  {t}: {results[t][-1][2]}")

    def med(t, i):
        return statistics.median(x[i] for x in results[t])

    def spread(t):
        v = [x[0] for x in results[t]]
        return (max(v) - min(v)) / statistics.median(v) * 100 if len(v) > 1 else 0.0

    print()
    print(f"wrk -t2 -c64 -d{a.seconds}s --latency, {a.rounds} interleaved rounds, medians; "
          f"machine load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'figure':46} {'goal':>22} {'measured':>22} {'ratio':>8}")
    rows = []

    def row(name, goal, measured, ratio=""):
        rows.append((name, goal, measured, ratio))
        print(f"{name:46} {goal:>22} {measured:>22} {ratio:>8}")

    for route, peer, goal in [("status", "go", 1.0), ("status", "nginx", 0.8), ("devices", "go", 2.0)]:
        if (route, "tarvo") not in results:
            continue
        mine, theirs = med((route, "tarvo"), 0), med((route, peer), 0)
        row(f"/api/{route} req/s vs {peer}", f">= {goal:.1f}x", f"{mine:.0f} vs {theirs:.0f}", f"{mine / theirs:.2f}x")
    for route in ("status", "devices"):
        if (route, "tarvo") not in results:
            continue
        mine, theirs = med((route, "tarvo"), 1), med((route, "go"), 1)
        row(f"/api/{route} p99 vs go", "<= go", f"{mine:.2f} vs {theirs:.2f} ms", f"{mine / theirs:.2f}x")
    row("start-up to listening line (median of %d)" % len(starts), "< 100 ms",
        f"{statistics.median(starts):.1f} ms (max {max(starts):.1f})")
    row("VmRSS idle after start", "< 15 MB", f"{idle_rss['tarvo'] / 1024:.1f} MB")
    row("VmRSS after each load round", "no growth", " ".join(f"{x / 1024:.1f}" for x in rss_rounds) + " MB")
    row(f"context switches idle {a.idle} s", "only the 60 s tick", f"{wakeups['tarvo'][0]}")
    print()
    print("run spread (max-min)/median of req/s: " + ", ".join(f"{t[0]}/{t[1]} {spread(t):.0f}%" for t in targets))
    print("peers idle: " + ", ".join(f"{k} VmRSS {idle_rss[k] / 1024:.1f} MB, {idle_threads[k]} threads, "
                                     f"{wakeups[k][0]} switches" for k in servers))
    print(f"tarvo threads idle: {idle_threads['tarvo']}; idle switches by thread: {wakeups['tarvo'][1]}")
    print(f"tarvo VmHWM {mem_kb(svc, 'VmHWM') / 1024:.1f} MB after load")


if __name__ == "__main__":
    main()
