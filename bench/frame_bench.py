"""The HTTP frame under hostile load: peak memory under many unfinished bodies,
a large JSON body of small members on a single worker thread, and /api/status
latency while clients send slowly or not at all.

Run through bench/run_frame_bench.sh, which starts it inside a private network
namespace; the service listens on 127.0.0.1 there and its cloud and speed-test
addresses point at a dead local port.
"""
import argparse
import json
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

DEAD = "http://127.0.0.1:9"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(binary, workdir, env=None):
    port = free_port()
    full = dict(os.environ, NO_COLOR="1", TARVO_CLOUD_URL=DEAD, TARVO_SPEEDTEST_URL=DEAD,
                XDG_CONFIG_HOME=str(Path(workdir) / "config"), **(env or {}))
    log = open(Path(workdir) / f"service-{port}.log", "wb")
    proc = subprocess.Popen([binary, "-p", str(port), "-d", str(Path(workdir) / f"t{port}.db")], stdout=log,
                            stderr=subprocess.STDOUT, env=full, stdin=subprocess.DEVNULL)
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("the service did not listen")


def status_of(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])  # kB
    return 0


def unfinished_bodies(binary, workdir, conns, body_bytes, declared):
    """`conns` connections each declare `declared` body bytes and send `body_bytes`
    of them as fast as the service takes them, and never the rest."""
    proc, port = start(binary, workdir)
    base_rss = status_of(proc.pid, "VmRSS")
    head = (f"POST /api/diagnostics/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {declared}\r\n\r\n").encode()
    chunk = b"a" * 65536
    sel = selectors.DefaultSelector()
    left = {}
    t0 = time.monotonic()
    for _ in range(conns):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        left[s] = [head, body_bytes]
        sel.register(s, selectors.EVENT_WRITE)
    refused = 0
    peak_rss = 0
    # Runs until every body is sent, or the service stops taking bytes for 3 s.
    last_progress = time.monotonic()
    while left and time.monotonic() - last_progress < 3:
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            pending, remaining = left[s]
            try:
                if pending:
                    n = s.send(pending)
                    left[s][0] = pending[n:]
                else:
                    n = s.send(chunk[:min(len(chunk), remaining)])
                    left[s][1] = remaining - n
                last_progress = time.monotonic()
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                refused += 1
                sel.unregister(s)
                del left[s]
                s.close()
                continue
            if not left[s][0] and left[s][1] == 0:
                sel.unregister(s)
                del left[s]
        peak_rss = max(peak_rss, status_of(proc.pid, "VmRSS"))
    took = time.monotonic() - t0
    hwm = status_of(proc.pid, "VmHWM")
    # Still answering?
    t1 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
            c.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            alive = c.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        alive = False
    status_wait = time.monotonic() - t1
    fds = len(os.listdir(f"/proc/{proc.pid}/fd"))
    for s in list(left):
        s.close()
    sel.close()
    running = proc.poll() is None
    proc.terminate()
    proc.wait(10)
    return {"connections": conns, "sent_each": body_bytes, "seconds": round(took, 2), "base_rss_mb": base_rss / 1024,
            "peak_rss_mb": peak_rss / 1024, "vmhwm_mb": hwm / 1024, "unsent_connections": len(left),
            "refused": refused, "fds_at_end": fds, "status_after_s": round(status_wait, 3),
            "status_ok": alive, "still_running": running}


def cpu_seconds(pid):
    """User plus system time of the whole process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def many_members(binary, workdir, size, rounds):
    """A body of about `size` bytes of small members on one worker thread, and a
    status request sent to the same worker while it is read."""
    proc, port = start(binary, workdir, env={"TARVO_WORKER_THREADS": "1"})
    parts, total, i = [], 2, 0
    while True:
        m = f'"m{i}":{i % 10}'
        if total + len(m) + 1 > size:
            break
        parts.append(m)
        total += len(m) + 1
        i += 1
    body = ("{" + ",".join(parts) + "}").encode()
    results = []
    for _ in range(rounds):
        box = {}
        sent = threading.Event()

        def post():
            t = time.monotonic()
            with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
                s.sendall(b"POST /api/diagnostics/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                          b"\r\nConnection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                sent.set()
                box["post_status"] = s.recv(12)[9:12].decode()
            box["post_s"] = time.monotonic() - t

        th = threading.Thread(target=post)
        cpu0 = cpu_seconds(proc.pid)
        th.start()
        sent.wait()
        # Status requests one after another while the body is read and handled: the
        # slowest one is how long the worker was held.
        waits = []
        while th.is_alive():
            t = time.monotonic()
            with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
                s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                s.recv(12)
            waits.append(time.monotonic() - t)
            time.sleep(0.002)
        box["status_s"] = max(waits) if waits else 0.0
        box["status_count"] = len(waits)
        box["cpu_s"] = cpu_seconds(proc.pid) - cpu0
        th.join()
        results.append(box)
    proc.terminate()
    proc.wait(10)
    return {"members": len(parts), "body_bytes": len(body),
            "post_status": results[-1]["post_status"],
            "post_ms_median": round(statistics.median(r["post_s"] for r in results) * 1000, 1),
            "slowest_status_ms_median": round(statistics.median(r["status_s"] for r in results) * 1000, 1),
            "post_ms": [round(r["post_s"] * 1000, 1) for r in results],
            "status_ms": [round(r["status_s"] * 1000, 1) for r in results],
            "status_requests": [r["status_count"] for r in results],
            "service_cpu_ms": [round(r["cpu_s"] * 1000) for r in results]}


def _status_once(port, limit=15.0):
    """Seconds a status request took on a new connection (None: no answer within `limit`)."""
    t = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as c:
            c.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            ok = c.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return time.monotonic() - t if ok else None


def _post_once(port, limit=15.0):
    """Another client's POST with a body of 1.9 MB (a JSON array: answered 422)."""
    body = b"[" + b"0," * 950_000 + b"0]"
    t = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as c:
            c.sendall(b"POST /api/diagnostics/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            code = c.recv(12)[9:12].decode() or "closed"
    except OSError as e:
        code = type(e).__name__
    return code, time.monotonic() - t


def stalling_clients(binary, workdir, load, count, seconds):
    """`count` connections that either dribble a header one byte every 0.2 s
    ("dribble") or declare a 2 MB body and send none of it ("declare"); while
    they do, status requests one after another for `seconds`, and one POST."""
    proc, port = start(binary, workdir)
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    time.sleep(0.2)
    head = {"dribble": b"G", "declare": (b"POST /api/diagnostics/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         b"Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n")}[load]
    for s in socks:
        try:
            s.send(head)
        except OSError:
            pass
    line = b"ET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000
    answers = {}
    stop = threading.Event()

    def dribble():
        i = 0
        while not stop.is_set():
            for s in socks:
                if s in answers:
                    continue
                try:
                    data = s.recv(4096)
                    answers[s] = data[9:12].decode() if data else "closed"
                    continue
                except BlockingIOError:
                    pass
                except OSError:
                    answers[s] = "reset"
                    continue
                if load == "dribble":
                    try:
                        s.send(line[i % len(line):i % len(line) + 1])
                    except OSError:
                        pass
            i += 1
            stop.wait(0.2)

    th = threading.Thread(target=dribble)
    th.start()
    waits, failed = [], 0
    post = None
    t_end = time.monotonic() + seconds
    while time.monotonic() < t_end:
        if post is None and time.monotonic() > t_end - seconds / 2:
            post = _post_once(port)
        w = _status_once(port)
        if w is None:
            failed += 1
        else:
            waits.append(w)
    if post is None:
        post = _post_once(port)
    # How the load's own connections ended, 15 s after the measurement.
    t_wait = time.monotonic() + 15
    while time.monotonic() < t_wait and len(answers) < len(socks):
        time.sleep(0.2)
    stop.set()
    th.join()
    ends = {}
    for s in socks:
        k = answers.get(s, "no answer")
        ends[k] = ends.get(k, 0) + 1
        s.close()
    proc.terminate()
    proc.wait(10)
    waits.sort()
    pick = (lambda q: round(waits[min(len(waits) - 1, int(q * len(waits)))] * 1000, 1)) if waits else (lambda q: None)
    return {"load": load, "connections": count, "status_requests": len(waits) + failed,
            "status_failed": failed, "status_ms_median": pick(0.5), "status_ms_p95": pick(0.95),
            "status_ms_max": pick(1.0), "post": post[0] if post else None,
            "post_ms": round(post[1] * 1000, 1) if post else None, "load_connections_ended": ends}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--service", required=True, action="append", help="binary; give twice to compare (label=path)")
    ap.add_argument("--connections", type=int, default=400)
    ap.add_argument("--sent", type=int, default=2_000_000)
    ap.add_argument("--json-bytes", type=int, default=2 * 1024 * 1024 - 64)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", choices=["bodies", "members", "stall"])
    ap.add_argument("--stall-seconds", type=float, default=8.0)
    a = ap.parse_args()
    for spec in a.service:
        label, _, path = spec.rpartition("=")
        label = label or path
        with tempfile.TemporaryDirectory(prefix="tarvo-frame-bench-") as d:
            if a.only in (None, "bodies"):
                print(label, "unfinished bodies:",
                      json.dumps(unfinished_bodies(path, d, a.connections, a.sent, 2 * 1024 * 1024)), flush=True)
            if a.only in (None, "members"):
                print(label, "many members:", json.dumps(many_members(path, d, a.json_bytes, a.rounds)), flush=True)
            if a.only in (None, "stall"):
                for load, count in (("dribble", 400), ("declare", 20), ("declare", 84)):
                    print(label, "stalling clients:",
                          json.dumps(stalling_clients(path, d, load, count, a.stall_seconds)), flush=True)


if __name__ == "__main__":
    sys.exit(main())
