"""Notification sinks left running for months: TLS that never falls back to plain
text, an old backlog and a full disk that never hold the service, a receiver that
refuses one message, retained states that end where the store ends, secrets kept
out of the log, the process list and the usage errors, and the dashboard's view
of the sinks with its test message.

The changes are rows written from outside, as a monitoring cycle writes them.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import storage_db
from conftest import BINARY, WINE, WINE_COMMAND, free_port, linux_only, service_path, wait_for

sys.path.insert(0, str(Path(__file__).resolve().parent / "fakes"))
import notify_peers as peers  # noqa: E402

SECRET = b"s3cret-key"
MQTT_PASSWORD = "pa55 word"
TOKEN = "T0KEN-in-the-path"


def cursor_rows(svc):
    return storage_db.execute(svc, "SELECT key, value FROM settings WHERE key LIKE 'notify_cursor:%'")


def event(svc, kind, dev_id, when=None):
    storage_db.execute(svc, "INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES (?, ?, 'x', ?)",
                       (dev_id, kind, when or storage_db.ago(seconds=0)))


def device(svc, dev_id, name):
    storage_db.insert_device(svc, id=dev_id, name=name, ip="192.168.7." + str(int(dev_id[-2:], 16)),
                             mac=":".join(dev_id[i:i + 2] for i in range(0, 12, 2)).upper())


@pytest.fixture
def receiver():
    port = free_port()
    server = peers.make_receiver(port, SECRET, answer=lambda body: receiver_answer(server, body))
    server.answers = {}  # device id -> (status, headers), once each
    server.url = f"http://127.0.0.1:{port}/hook/{TOKEN}?key={TOKEN}"
    yield server
    server.shutdown()


def receiver_answer(server, body):
    try:
        dev = json.loads(body).get("deviceId")
    except ValueError:
        return None
    return server.answers.pop(dev, None)


def delivered(server):
    return peers.delivered(server.records)


def started(start_service, workdir, args, sinks=1, **kw):
    svc = start_service(args=args, **kw)
    assert wait_for(lambda: len(cursor_rows(svc)) == sinks, 20), svc.log()
    return svc


# --- 5, 6: secrets ------------------------------------------------------------

def test_urls_from_files_keep_tokens_out_of_the_process_list_and_the_log(start_service, workdir, receiver):
    url_file = workdir / "hook-url"
    url_file.write_text(receiver.url + "\nnot part of it\n")
    secret = workdir / "secret"
    # Only the first line keys the signature, as --help says.
    secret.write_bytes(SECRET + b"\nsecond line\n")
    svc = started(start_service, workdir, ["--webhook-url-file", service_path(url_file),
                                           "--webhook-secret-file", service_path(secret), "--notify-retry-max", "1"])
    if not WINE:
        cmdline = Path(f"/proc/{svc.proc.pid}/cmdline").read_bytes()
        assert TOKEN.encode() not in cmdline and b"--webhook-url-file" in cmdline
    device(svc, "aabbccdd0001", "first")
    receiver.answers["aabbccdd0001"] = (503, {})  # one failure WARN, which names the sink again
    event(svc, "joined", "aabbccdd0001")
    assert wait_for(lambda: len(delivered(receiver)) == 1, 20), (receiver.records, svc.log())
    assert all(r["signed_ok"] for r in receiver.records), receiver.records
    assert receiver.records[-1]["path"] == f"/hook/{TOKEN}?key={TOKEN}"
    log = svc.log()
    assert f"Notification sink: webhook http://127.0.0.1:{receiver.server_port} (path hidden) (signed)" in log, log
    assert "delivery failed" in log
    assert TOKEN not in log and "/hook" not in log and SECRET.decode() not in log, log


def test_usage_errors_show_no_user_information_or_path(workdir):
    secret_file = workdir / "empty-first-line"
    secret_file.write_text("\nsecret on the second line\n")
    url_file = workdir / "bad-url"
    url_file.write_text(f"http://hooks.example.test/{TOKEN}\n")
    cases = [
        (["--webhook", f"http://user:pw-{TOKEN}@hooks.example.test/{TOKEN}"], "plain http only",
         "http://hooks.example.test (path hidden)"),
        (["--webhook", f"ftp://user:pw-{TOKEN}@127.0.0.1/{TOKEN}"], "must be https", "ftp://127.0.0.1 (path hidden)"),
        (["--webhook", f"https://user:pw-{TOKEN}@/{TOKEN}"], "", "https:// (path hidden)"),
        (["--ntfy", f"http://8.8.8.8:8080/{TOKEN}"], "plain http only", "http://8.8.8.8:8080 (path hidden)"),
        (["--webhook", f"not a url {TOKEN}"], "not a URL", ""),
        (["--mqtt", f"mqtt://u-{TOKEN}@broker.example.test/{TOKEN}"], "", "mqtt://broker.example.test"),
        (["--mqtt", f"mqtt://u-{TOKEN}@127.0.0.1:99999"], "bad port", "mqtt://127.0.0.1:99999"),
        (["--webhook-url-file", service_path(url_file)], "plain http only", "http://hooks.example.test (path hidden)"),
        (["--webhook", "https://hooks.example.test/x", "--webhook-secret-file", service_path(secret_file)],
         "first line", ""),
        (["--webhook-url-file", service_path(workdir / "missing")], "cannot read", ""),
    ]
    for args, text, shown in cases:
        r = subprocess.run(WINE_COMMAND + [str(BINARY), "-d", service_path(workdir / "t.db")] + args,
                           capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
        assert r.returncode == 2, (args, r.stderr)
        assert text in r.stderr and shown in r.stderr, (args, r.stderr)
        assert TOKEN not in r.stderr and "pw-" not in r.stderr, (args, r.stderr)
    help_text = subprocess.run(WINE_COMMAND + [str(BINARY), "--help"], capture_output=True, text=True,
                               timeout=30).stdout
    assert "--webhook-url-file" in help_text and "--ntfy-url-file" in help_text


# --- 3: a refused message, and Retry-After ---------------------------------------

def test_a_refused_message_is_skipped_and_retry_after_is_honoured(start_service, workdir, receiver):
    svc = started(start_service, workdir, ["--webhook", receiver.url, "--notify-retry-max", "1"])
    for i in (1, 2, 3):
        device(svc, f"aabbccdd000{i}", f"host-{i}")
    receiver.answers["aabbccdd0001"] = (400, {})
    receiver.answers["aabbccdd0002"] = (429, {"Retry-After": "3"})
    for i in (1, 2, 3):
        event(svc, "joined", f"aabbccdd000{i}")
    assert wait_for(lambda: len(delivered(receiver)) == 2, 30), (receiver.records, svc.log())
    time.sleep(1.5)  # nothing more: the refused one is not tried again
    assert [m["deviceId"] for m in delivered(receiver)] == ["aabbccdd0002", "aabbccdd0003"]
    tries = [r for r in receiver.records if "aabbccdd0001" in r["body"]]
    assert len(tries) == 1, receiver.records
    limited = [r["at"] for r in receiver.records if "aabbccdd0002" in r["body"]]
    assert len(limited) == 2 and limited[1] - limited[0] >= 2.9, limited  # the backoff alone waits 1 s
    log = svc.log()
    refused = [l for l in log.splitlines() if "refused" in l]
    assert len(refused) == 1 and "WARN" in refused[0] and "webhook http://127.0.0.1:" in refused[0], log
    assert "aabbccdd0001" in refused[0] and "400" in refused[0], refused


# --- 8: a late "left" -----------------------------------------------------------

def test_a_late_left_says_offline(start_service, workdir, receiver):
    svc = started(start_service, workdir, ["--webhook", receiver.url, "--notify-retry-max", "1"])
    device(svc, "aabbccdd0001", "phone")
    receiver.answers["aabbccdd0001"] = (503, {})  # delivered late, after a retry
    event(svc, "left", "aabbccdd0001")
    event(svc, "joined", "aabbccdd0001")
    assert wait_for(lambda: len(delivered(receiver)) == 2, 30), (receiver.records, svc.log())
    got = delivered(receiver)
    assert [(m["type"], m["device"]["isOnline"]) for m in got] == [("left", False), ("joined", True)]


# --- 2: an old backlog and a full disk -------------------------------------------

def old_backlog(svc, n=3000):
    storage_db.executemany(svc, "INSERT INTO device_events (device_id, event_type, details, timestamp) "
                           "VALUES (?, ?, 'x', ?)",
                           [("aabbccdd00%02x" % (i % 200), "joined" if i % 2 else "left", storage_db.ago(hours=30))
                            for i in range(n)])


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def first_answers(svc, count=5):
    """The times of a few requests made at once after start, in seconds."""
    times = []
    for _ in range(count):
        t = time.monotonic()
        assert svc.get("/api/status", timeout=30).status_code == 200
        times.append(time.monotonic() - t)
    return times


def test_a_cold_start_with_an_old_backlog_answers_at_once(start_service, workdir, receiver):
    args = ["--webhook", receiver.url, "--notify-retry-max", "1"]
    svc = started(start_service, workdir, args)
    svc.stop()
    old_backlog(svc)
    event(svc, "joined", "aabbccdd0001")
    svc2 = start_service(args=args, db=svc.db_path)
    times = first_answers(svc2)
    print(f"\nfirst /api/status answers with a 3000-message old backlog: {[round(t * 1000) for t in times]} ms")
    assert max(times) < 1.0, times
    assert wait_for(lambda: len(delivered(receiver)) == 1, 60), svc2.log()
    assert delivered(receiver)[0]["deviceId"] == "aabbccdd0001"
    assert svc2.log().count("dropped 3000 messages older than 24 hours") == 1, svc2.log()


@linux_only("a tmpfs in the test's own mount namespace")
def test_a_full_disk_neither_spins_nor_holds_the_service(start_service, workdir, receiver):
    args = ["--webhook", receiver.url, "--notify-retry-max", "1"]
    svc = started(start_service, workdir, args)
    svc.stop()
    old_backlog(svc)
    disk = workdir / "disk"
    disk.mkdir()
    # A small tmpfs holding the database, then filled: every write fails, reads work.
    script = ('d="$0"; src="$1"; shift; mount -t tmpfs -o size=2m tmpfs "$d" && cp "$src" "$d/tarvo.db" && '
              '{ dd if=/dev/zero of="$d/fill" bs=4k 2>/dev/null; true; } && exec "$@"')
    prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, str(disk), str(svc.db_path)]
    svc2 = start_service(args=args, db=disk / "tarvo.db", prefix=prefix)
    times = first_answers(svc2)
    assert max(times) < 1.0, times
    assert wait_for(lambda: "cannot store the delivery position" in svc2.log(), 20), svc2.log()
    before = cpu_seconds(svc2.proc.pid)
    time.sleep(3)
    used = cpu_seconds(svc2.proc.pid) - before
    print(f"\nCPU with a full disk: {used / 3 * 100:.1f} % over 3 s; answers {[round(t * 1000) for t in times]} ms")
    assert used < 0.6, used
    assert first_answers(svc2, 2)
    assert svc2.log().count("cannot store the delivery position") == 1, svc2.log()


# --- 1: TLS at every reconnect ----------------------------------------------------

class RawListener:
    """Takes connections on a port and keeps each one's first bytes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.first = []
        self.hold = threading.Event()  # set: close new connections at once
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            c.settimeout(3)
            try:
                data = c.recv(4096)
            except OSError:
                data = b""
            self.first.append(data)
            while not self.hold.is_set():
                time.sleep(0.05)
            c.close()

    def close(self):
        self.sock.close()


def test_mqtts_never_falls_back_to_plain_text(start_service, workdir):
    ca_source = Path("/etc/ssl/certs/ca-certificates.crt")
    ca = workdir / "ca.pem"
    shutil.copy(ca_source, ca)
    pw = workdir / "pw"
    pw.write_text(MQTT_PASSWORD + "\n")
    broker = RawListener()
    try:
        svc = start_service(args=["--mqtt", f"mqtts://tarvo@127.0.0.1:{broker.port}",
                                  "--mqtt-password-file", service_path(pw), "--mqtt-ca-file", service_path(ca),
                                  "--notify-retry-max", "1"])
        assert wait_for(lambda: broker.first, 20), svc.log()
        assert broker.first[0][:1] == b"\x16"  # a TLS handshake
        ca.unlink()  # rotated away while the service runs
        broker.hold.set()
        assert wait_for(lambda: "cannot read the CA file" in svc.log(), 20), svc.log()
        time.sleep(3)  # several reconnect attempts
        assert all(not first or first[:1] == b"\x16" for first in broker.first), broker.first
        assert not any(MQTT_PASSWORD.encode() in first for first in broker.first)
        warns = [l for l in svc.log().splitlines() if "cannot read the CA file" in l]
        assert len(warns) == 1 and "WARN" in warns[0] and "not connecting" in warns[0], svc.log()
    finally:
        broker.close()


def make_ca_and_broker_cert(folder):
    """A CA and a certificate it signed for 127.0.0.1; returns (ca, cert, key) paths."""
    folder.mkdir(parents=True, exist_ok=True)
    ca, ca_key = folder / "ca.pem", folder / "ca.key"
    cert, key, csr = folder / "broker.pem", folder / "broker.key", folder / "broker.csr"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run = lambda args: subprocess.run(["openssl"] + args, check=True, capture_output=True)  # noqa: E731
    run(["req", "-x509"] + ec + ["-subj", "/CN=test CA", "-days", "2", "-keyout", str(ca_key), "-out", str(ca)])
    run(["req"] + ec + ["-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(csr)])
    ext = folder / "ext.cnf"
    ext.write_text("subjectAltName=IP:127.0.0.1\n")
    run(["x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial", "-days", "2",
         "-extfile", str(ext), "-out", str(cert)])
    return ca, cert, key


def test_mqtts_delivers_only_to_a_broker_the_ca_file_vouches_for(start_service, workdir):
    ca, cert, key = make_ca_and_broker_cert(workdir / "pki")
    other_ca = make_ca_and_broker_cert(workdir / "other")[0]
    b = peers.Broker(workdir / "broker", {"tarvo": MQTT_PASSWORD, "rec": "rec"}, tls=(cert, key)).start()
    b.recorder = peers.Recorder(b, "rec", "rec", workdir / "broker")  # on the plain listener
    pw = workdir / "mqtt-pw"
    pw.write_text(MQTT_PASSWORD + "\n")
    try:
        def args(ca_file):
            return ["--mqtt", f"mqtts://tarvo@127.0.0.1:{b.tls_port}", "--mqtt-password-file", service_path(pw),
                    "--mqtt-ca-file", service_path(ca_file), "--notify-retry-max", "1"]
        # A CA that did not sign the broker's certificate: nothing is published.
        svc = started(start_service, workdir, args(other_ca))
        device(svc, "aabbccdd0001", "phone")
        event(svc, "joined", "aabbccdd0001")
        # The service itself refuses the broker's certificate, attempt after attempt.
        assert wait_for(lambda: b.log().count("alert unknown ca") >= 2, 20), (svc.log(), b.log())
        assert not [m for m in b.recorder.messages() if m["topic"].startswith("tarvo/")], b.recorder.messages()
        assert "delivery failed" in svc.log(), svc.log()
        svc.stop()
        # The CA that did: the device's state arrives over TLS.
        svc = start_service(args=args(ca), db=svc.db_path)
        state = "tarvo/device/aabbccdd0001/state"
        assert wait_for(lambda: last_payload(b, state) == "home", 20), (svc.log(), b.log())
    finally:
        b.recorder.stop()
        b.stop()


# --- 4, 7: Home Assistant ---------------------------------------------------------

@pytest.fixture
def broker(workdir):
    b = peers.Broker(workdir / "broker", {"tarvo": MQTT_PASSWORD, "rec": "rec"}).start()
    b.recorder = peers.Recorder(b, "rec", "rec", workdir / "broker")
    yield b
    b.recorder.stop()
    b.stop()


def mqtt_args(workdir, broker, extra=()):
    pw = workdir / "mqtt-pw"
    pw.write_text(MQTT_PASSWORD + "\n")
    return ["--mqtt", f"mqtt://tarvo@127.0.0.1:{broker.port}", "--mqtt-password-file", service_path(pw),
            "--notify-retry-max", "1"] + list(extra)


def last_payload(broker, topic):
    got = [m for m in broker.recorder.messages() if m["topic"] == topic]
    return got[-1]["payload"] if got else None


def test_a_dropped_left_still_leaves_the_retained_state_not_home(start_service, workdir, broker):
    args = mqtt_args(workdir, broker, ["--notify-max-age", "1"])
    svc = started(start_service, workdir, args)
    device(svc, "aabbccdd0001", "phone")
    event(svc, "joined", "aabbccdd0001")
    state = "tarvo/device/aabbccdd0001/state"
    assert wait_for(lambda: last_payload(broker, state) == "home", 20), svc.log()
    svc.stop()
    event(svc, "left", "aabbccdd0001", storage_db.ago(hours=2))  # too old when the service is back
    svc2 = start_service(args=args, db=svc.db_path)
    assert wait_for(lambda: "dropped 1 messages" in svc2.log(), 20), svc2.log()
    assert wait_for(lambda: last_payload(broker, state) == "not_home", 20), (svc2.log(), broker.recorder.messages())
    events = [m for m in broker.recorder.messages() if m["topic"] == "tarvo/events"]
    assert len(events) == 1  # the dropped message itself is not sent


def test_home_assistant_online_flood_is_folded(start_service, workdir, broker):
    svc = started(start_service, workdir, mqtt_args(workdir, broker))
    for i in range(1, 4):
        device(svc, f"aabbccdd000{i}", f"host-{i}")
    event(svc, "joined", "aabbccdd0001")
    config = "homeassistant/device_tracker/tarvo_aabbccdd0002/config"

    def configs():
        return len([m for m in broker.recorder.messages() if m["topic"] == config])

    subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-u", "rec", "-P", "rec", "-t", "homeassistant/status",
                    "-m", "online", "-q", "1"], check=True)
    assert wait_for(lambda: configs() >= 1, 15), svc.log()
    time.sleep(6)  # past the folding window
    before = configs()
    # Ten "online" a second for three seconds.
    flood_start = time.monotonic()
    flood = subprocess.Popen(["sh", "-c", f"for i in $(seq 30); do mosquitto_pub -p {broker.port} -u rec -P rec "
                              "-t homeassistant/status -m online -q 0; sleep 0.1; done"])
    for _ in range(6):
        assert svc.get("/api/status", timeout=5).status_code == 200
        time.sleep(0.5)
    flood.wait(30)
    took = time.monotonic() - flood_start
    time.sleep(6)  # the folded request is answered at the end of its window
    sent = configs() - before
    print(f"\nconfigs re-sent for one device during 30 'online' messages in {took:.1f} s: {sent}")
    # One sending at the first request, then at most one per 5 s window that saw a request.
    assert 1 <= sent <= int(took // 5) + 2, (sent, took)
    # Each re-sending also carries the stored state of the device.
    assert last_payload(broker, "tarvo/device/aabbccdd0001/state") == "home"


# --- 9: the dashboard's view ------------------------------------------------------

def test_dashboard_lists_the_sinks_and_sends_a_test_message(start_service, workdir, receiver):
    ntfy = peers.make_receiver(free_port(), None)
    try:
        ntfy_url = f"http://127.0.0.1:{ntfy.server_port}/private-{TOKEN}"
        svc = started(start_service, workdir, ["--dashboard", "--webhook", receiver.url, "--ntfy", ntfy_url,
                                               "--notify-retry-max", "1"], sinks=2)
        device(svc, "aabbccdd0001", "phone")
        event(svc, "joined", "aabbccdd0001")
        assert wait_for(lambda: len(delivered(receiver)) == 1 and len(ntfy.records) == 1, 20)
        r = svc.get("/api/dashboard/notify/sinks")
        assert r.status_code == 200
        assert TOKEN not in r.text
        sinks = r.json()["sinks"]
        assert [(s["id"], s["kind"], s["destination"]) for s in sinks] == [
            (0, "webhook", f"http://127.0.0.1:{receiver.server_port} (path hidden)"),
            (1, "ntfy", f"http://127.0.0.1:{ntfy.server_port} (path hidden)")]
        assert all(s["connected"] is True and s["backlog"] == 0 and s["lastDelivery"] and s["lastError"] is None
                   for s in sinks), sinks

        t = svc.post("/api/dashboard/notify/sinks/0/test")
        assert t.status_code == 200 and t.json() == {"delivered": True, "error": None}
        test_msg = delivered(receiver)[-1]
        assert test_msg["test"] is True and test_msg["type"] == "test" and receiver.records[-1]["test_header"] == "1"
        assert svc.post("/api/dashboard/notify/sinks/1/test").json()["delivered"] is True
        assert ntfy.records[-1]["title"] == "Test message"
        assert svc.post("/api/dashboard/notify/sinks/2/test").status_code == 404
        # An action route: a page of another origin may not send one.
        assert svc.post("/api/dashboard/notify/sinks/0/test", headers={"Origin": "http://evil.example"}).status_code == 403
        # The receiver down: the answer and the view say why.
        receiver.answers[None] = (500, {})
        bad = svc.post("/api/dashboard/notify/sinks/0/test").json()
        assert bad == {"delivered": False, "error": "answered status 500"}
        assert svc.get("/api/dashboard/notify/sinks").json()["sinks"][0]["lastError"] == "answered status 500"
    finally:
        ntfy.shutdown()


def test_the_sink_view_exists_only_with_the_dashboard(start_service, workdir, receiver):
    svc = started(start_service, workdir, ["--webhook", receiver.url])
    assert svc.get("/api/dashboard/notify/sinks").status_code == 404
    assert svc.post("/api/dashboard/notify/sinks/0/test").status_code == 404
