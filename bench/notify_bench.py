#!/usr/bin/env python3
"""Notification sinks under stress: what they cost the rest of the service.

    bench/notify_bench.py [--binary PATH] [--devices 4000] [--seconds 10]

Runs itself inside a private network namespace (unshare -rn, loopback only) and
measures, for the binary given (default build/src/main/tarvo-service):

  ha-flood   GET /api/status latency (p50/p99/max over sequential requests at about
             100 a second) with 4,000 stored devices and an MQTT sink on a local
             mosquitto, first quiet, then while a client publishes
             homeassistant/status "online" ten times a second.
  backlog    a cold start with 3,000 stored changes 30 hours old behind the cursor:
             time from exec to the first answer of GET /api/status.
  disk-full  the same backlog on a full 2 MiB tmpfs (its own mount namespace): the
             service's CPU use over 5 s and its answer time.

It measures only; nothing here is asserted.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "fakes"))
import notify_peers as peers  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stamp(dt):
    return dt.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f") + "+00:00"


def get(port, path="/api/status", timeout=60):
    """One request on a fresh connection; seconds taken, or None."""
    t = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout) as s:
            s.settimeout(timeout)
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        return time.monotonic() - t if data.startswith(b"HTTP/1.1 200") else None
    except OSError:
        return None


class Service:
    def __init__(self, binary, db, args, workdir, prefix=()):
        self.port = free_port()
        self.log = Path(workdir) / f"service-{self.port}.log"
        env = dict(os.environ, NO_COLOR="1", TARVO_CLOUD_URL="http://127.0.0.1:9/cloud/api",
                   TARVO_SPEEDTEST_URL="http://127.0.0.1:9", XDG_CONFIG_HOME=str(Path(workdir) / "config"))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(prefix) + [binary, "-p", str(self.port), "-d", str(db)] + args,
                                     stdout=open(self.log, "wb"), stderr=subprocess.STDOUT, env=env,
                                     stdin=subprocess.DEVNULL)

    def first_answer(self, limit=120):
        """Seconds from exec to the first 200 of /api/status."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if get(self.port, timeout=limit) is not None:
                return time.monotonic() - self.started
            time.sleep(0.005)
        return None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def seed(binary, workdir, db, args, devices=0, old_events=0):
    """Creates the schema and each sink's cursor, then stores the rows."""
    import sqlite3
    svc = Service(binary, db, args, workdir)
    svc.first_answer()
    con = sqlite3.connect(str(db), timeout=10, isolation_level=None)
    end = time.monotonic() + 30
    while time.monotonic() < end and not con.execute("SELECT 1 FROM settings WHERE key LIKE 'notify_cursor:%'").fetchall():
        time.sleep(0.1)
    svc.stop()
    now = datetime.now(timezone.utc)
    con.execute("BEGIN")
    con.executemany("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                    "first_seen, last_seen, open_ports) VALUES (?, ?, NULL, ?, ?, 'Acme', 'unknown', 0, 0, ?, ?, '[80]')",
                    [("%012x" % (0xaabb00000000 + i), f"host-{i}", f"10.{i // 65536}.{i // 256 % 256}.{i % 256}",
                      ":".join("%02X" % b for b in (0xaabb00000000 + i).to_bytes(6, "big")), stamp(now), stamp(now))
                     for i in range(devices)])
    con.executemany("INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES (?, ?, 'x', ?)",
                    [("%012x" % (0xaabb00000000 + i % 200), "joined" if i % 2 else "left",
                      stamp(now - timedelta(hours=30))) for i in range(old_events)])
    con.execute("COMMIT")
    con.close()


def percentiles(xs):
    xs = sorted(xs)
    pick = lambda q: xs[min(len(xs) - 1, int(q * len(xs)))] * 1000  # noqa: E731
    return f"p50 {pick(0.5):.2f} ms, p99 {pick(0.99):.2f} ms, max {xs[-1] * 1000:.2f} ms ({len(xs)} requests)"


def status_load(port, seconds):
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = get(port, timeout=10)
        if t is not None:
            out.append(t)
        time.sleep(0.01)
    return out


def ha_flood(binary, workdir, devices, seconds):
    broker = peers.Broker(Path(workdir) / "broker", {"tarvo": "pw", "rec": "rec"}).start()
    try:
        pw = Path(workdir) / "pw"
        pw.write_text("pw\n")
        args = ["--mqtt", f"mqtt://tarvo@127.0.0.1:{broker.port}", "--mqtt-password-file", str(pw)]
        db = Path(workdir) / "flood.db"
        seed(binary, workdir, db, args, devices=devices)
        svc = Service(binary, db, args, workdir)
        svc.first_answer()
        time.sleep(8)  # the configs of the first connection are out
        quiet = status_load(svc.port, seconds)
        flood = subprocess.Popen(["sh", "-c", f"while :; do mosquitto_pub -p {broker.port} -u rec -P rec "
                                  "-t homeassistant/status -m online -q 0; sleep 0.1; done"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1)
        loaded = status_load(svc.port, seconds)
        os.killpg(flood.pid, 15)
        flood.wait()
        svc.stop()
        print(f"ha-flood ({devices} devices): quiet {percentiles(quiet)}")
        print(f"ha-flood ({devices} devices): 10 'online'/s {percentiles(loaded)}")
    finally:
        broker.stop()


def backlog(binary, workdir):
    receiver = peers.make_receiver(free_port(), None)
    try:
        args = ["--webhook", f"http://127.0.0.1:{receiver.server_port}/hook"]
        db = Path(workdir) / "backlog.db"
        seed(binary, workdir, db, args, old_events=3000)
        shutil.copy(db, Path(workdir) / "backlog-copy.db")
        svc = Service(binary, db, args, workdir)
        t = svc.first_answer()
        svc.stop()
        print(f"backlog (3000 changes 30 h old): first answer {t * 1000:.0f} ms after exec" if t else
              "backlog: no answer within 120 s")

        disk = Path(workdir) / "disk"
        disk.mkdir()
        script = ('d="$0"; src="$1"; shift; mount -t tmpfs -o size=2m tmpfs "$d" && cp "$src" "$d/tarvo.db" && '
                  '{ dd if=/dev/zero of="$d/fill" bs=4k 2>/dev/null; true; } && exec "$@"')
        prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, str(disk),
                  str(Path(workdir) / "backlog-copy.db")]
        svc = Service(binary, disk / "tarvo.db", args, workdir, prefix=prefix)
        t = svc.first_answer(30)
        time.sleep(1)
        stat = lambda: Path(f"/proc/{svc.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()  # noqa: E731
        ticks = lambda: int(stat()[11]) + int(stat()[12])  # noqa: E731
        before = ticks()
        time.sleep(5)
        cpu = (ticks() - before) / os.sysconf("SC_CLK_TCK") / 5 * 100
        later = get(svc.port, timeout=30)
        svc.stop()
        print(f"disk-full: first answer {t * 1000:.0f} ms after exec, " if t else "disk-full: no first answer, ",
              end="")
        print(f"CPU {cpu:.1f} % over 5 s, a later answer {later * 1000:.1f} ms" if later else
              f"CPU {cpu:.1f} % over 5 s, no later answer")
    finally:
        receiver.shutdown()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build" / "src" / "main" / "tarvo-service"))
    ap.add_argument("--devices", type=int, default=4000)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--only", choices=["ha-flood", "backlog"])
    a = ap.parse_args()
    if os.environ.get("NOTIFY_BENCH_INSIDE") != "1":
        os.environ["NOTIFY_BENCH_INSIDE"] = "1"
        cmd = ["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", sys.executable] + sys.argv
        sys.exit(subprocess.call(cmd))
    workdir = tempfile.mkdtemp(prefix="tarvo-notify-bench-")
    try:
        if a.only in (None, "ha-flood"):
            ha_flood(a.binary, workdir, a.devices, a.seconds)
        if a.only in (None, "backlog"):
            backlog(a.binary, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
