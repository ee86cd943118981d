"""The far ends of the notification sinks, for tests: a webhook receiver that
checks the signature, and a real mosquitto broker with a password file and a
subscriber that records what arrives.

Everything runs where the caller runs it: the e2e suite is inside its private
namespace already; the lab passes a prefix (`ip netns exec <host>`). Nothing
here listens anywhere but on 127.0.0.1.

Run alone (the lab starts it inside a host):
    python3 notify_peers.py receiver --port P --secret-file F --out FILE [--delay S] [--fail-first N]
"""
import argparse
import hashlib
import hmac
import json
import os
import signal
import socket
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit=10, prefix=None):
    deadline = time.time() + limit
    while time.time() < deadline:
        if prefix:
            probe = subprocess.run(prefix + ["python3", "-c",
                                             f"import socket; socket.create_connection(('127.0.0.1', {port}), 1)"],
                                   capture_output=True)
            if probe.returncode == 0:
                return True
        else:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                return True
            except OSError:
                pass
        time.sleep(0.05)
    return False


# --- webhook receiver ------------------------------------------------------

class _Receiver(ThreadingHTTPServer):
    daemon_threads = True


def make_receiver(port, secret, out_path=None, delay=0.0, fail_first=0, answer=None):
    """An HTTP server recording every POST: path, headers, body, whether the
    signature matched the secret, arrival time. Answers 204, or 503 for the
    first `fail_first` requests; `answer(body)` may name another answer as
    (status, {header: value}) or None for the default."""
    records = []
    lock = threading.Lock()
    state = {"failed": 0}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if server.delay:
                time.sleep(server.delay)
            with lock:
                failing = state["failed"] < fail_first
                if failing:
                    state["failed"] += 1
            want = "sha256=" + hmac.new(secret, body, hashlib.sha256).hexdigest() if secret else None
            rec = {"path": self.path, "at": time.time(), "failed": failing,
                   "signature": self.headers.get("X-Tarvo-Signature"),
                   "signed_ok": want is not None and hmac.compare_digest(self.headers.get("X-Tarvo-Signature", ""), want),
                   "content_type": self.headers.get("Content-Type"), "title": self.headers.get("Title"),
                   "test_header": self.headers.get("X-Tarvo-Test"),
                   "body": body.decode("utf-8", "replace")}
            own = None if failing or answer is None else answer(body)
            if own is not None:
                rec["failed"] = True
                rec["status"] = own[0]
            with lock:
                records.append(rec)
                if out_path:
                    with open(out_path, "a") as f:
                        f.write(json.dumps(rec) + "\n")
            self.send_response(503 if failing else own[0] if own else 204)
            for k, v in (own[1] if own else {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = _Receiver(("127.0.0.1", port), Handler)
    server.records = records
    server.delay = delay  # may be changed while it runs
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def read_records(path):
    p = Path(path)
    if not p.exists():
        return []
    return [json.loads(l) for l in p.read_text().splitlines() if l.strip()]


def delivered(records):
    """The JSON messages of the requests answered with success, in arrival order."""
    return [json.loads(r["body"]) for r in records if not r["failed"]]


# --- MQTT broker and recorder -----------------------------------------------

class Broker:
    """mosquitto on 127.0.0.1:<port>, password file, persistence in its folder
    (so a stop and start keeps the recorder's queued messages)."""

    def __init__(self, folder, users, port=None, prefix=None, tls=None):
        """tls: (certfile, keyfile) for a second, TLS listener at tls_port."""
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.port = port or free_port()
        self.tls_port = free_port() if tls else None
        self.prefix = list(prefix or [])
        self.proc = None
        pw = self.folder / "passwd"
        pw.unlink(missing_ok=True)
        for i, (user, password) in enumerate(users.items()):
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) + [str(pw), user, password],
                           check=True, capture_output=True)
        os.chmod(pw, 0o600)
        self.conf = self.folder / "mosquitto.conf"
        self.conf.write_text(
            f"listener {self.port} 127.0.0.1\n"
            "allow_anonymous false\n"
            f"password_file {pw}\n"
            "persistence true\n"
            f"persistence_location {self.folder}/\n"
            "autosave_interval 1\n"
            # Already unprivileged where it matters (a user namespace cannot change groups).
            "user root\n"
            f"log_dest file {self.folder}/broker.log\n"
            "log_type error\nlog_type warning\nlog_type notice\n"
            + (f"listener {self.tls_port} 127.0.0.1\ncertfile {tls[0]}\nkeyfile {tls[1]}\n" if tls else ""))

    def start(self):
        self.proc = subprocess.Popen(self.prefix + ["mosquitto", "-c", str(self.conf)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_port(self.port, prefix=self.prefix):
            raise RuntimeError("broker did not start: " + self.log())
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        self.proc = None

    def log(self):
        p = self.folder / "broker.log"
        return p.read_text(errors="replace") if p.exists() else ""


class Recorder:
    """mosquitto_sub on every topic, a persistent QoS 1 session, one JSON line per
    message (topic, payload, retain) in arrival order."""

    def __init__(self, broker, user, password, folder):
        self.out = Path(folder) / "recorded.jsonl"
        self.out.unlink(missing_ok=True)
        self.file = open(self.out, "ab")
        self.proc = subprocess.Popen(
            broker.prefix + ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", user, "-P", password,
                             "-i", "tarvo-test-recorder", "-c", "-q", "1", "-t", "#", "-F", "%j"],
            stdout=self.file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)

    def messages(self):
        self.file.flush()
        out = []
        for line in self.out.read_text(errors="replace").splitlines():
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        self.file.close()


def payload_json(message):
    p = message.get("payload")
    return p if isinstance(p, (dict, list)) else json.loads(p)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("receiver")
    r.add_argument("--port", type=int, required=True)
    r.add_argument("--secret-file")
    r.add_argument("--out", required=True)
    r.add_argument("--delay", type=float, default=0.0)
    r.add_argument("--fail-first", type=int, default=0)
    a = ap.parse_args()
    secret = Path(a.secret_file).read_bytes().rstrip(b"\r\n") if a.secret_file else None
    make_receiver(a.port, secret, a.out, a.delay, a.fail_first)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
