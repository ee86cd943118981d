"""Notification sinks end to end: the option rules, and delivery from the store
to a signing-checking webhook receiver and a real mosquitto broker (with a
password file and a recording subscriber), through a broker outage and a
SIGKILL of the service.

The changes are stored rows written from outside, as a monitoring cycle writes
them (device row, "joined"/"left" event, "new_device" alert), so many of them
cost no scans; tests/lab drives the same sinks through real monitoring cycles.
"""
import json
import signal
import subprocess
import sys
import time
from datetime import datetime, timezone
from pathlib import Path

import pytest

import storage_db
from conftest import BINARY, WINE, WINE_COMMAND, free_port, service_path, wait_for

sys.path.insert(0, str(Path(__file__).resolve().parent / "fakes"))
import notify_peers as peers  # noqa: E402

SECRET = b"s3cret-key"
MQTT_PASSWORD = "pa55 word"
MARKUP = '<img src=x onerror="alert(1)">&amp;</script>'


def run_cli(args, timeout=30):
    return subprocess.run(WINE_COMMAND + [str(BINARY)] + args, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def test_bad_notification_options_are_usage_errors(workdir):
    secret = workdir / "secret"
    secret.write_bytes(SECRET)
    missing = service_path(workdir / "missing")
    cases = [
        (["--webhook", "http://hooks.example.test/x"], "plain http only"),
        (["--webhook", "http://8.8.8.8/x"], "plain http only"),
        (["--webhook", "ftp://127.0.0.1/x"], "must be https"),
        (["--webhook", "not a url"], "not a URL"),
        (["--ntfy", "http://1.1.1.1/topic"], "plain http only"),
        (["--webhook", "https://hooks.example.test/x", "--webhook-secret-file", missing], "cannot read"),
        (["--webhook-secret-file", service_path(secret)], "needs a --webhook"),
        (["--mqtt", "mqtt://u:pw@127.0.0.1"], "password in the MQTT URL"),
        (["--mqtt-password-file", service_path(secret)], "need --mqtt"),
        (["--notify-max-age", "0"], "not a number from 1 to 8760"),
    ]
    cases += [(["--mqtt", "mqtt://broker.example.test"], "plain mqtt only"),
              (["--mqtt", "mqtt://u@127.0.0.1", "--mqtt-password-file", missing], "cannot read"),
              (["--mqtt", "mqtt://127.0.0.1", "--mqtt-topic-prefix", "a/#"], "topic prefix")]
    if WINE:  # its OpenSSL has no system store to check a broker against
        cases.append((["--mqtt", "mqtts://broker.example.test"], "needs --mqtt-ca-file in the Windows program"))
    for args, text in cases:
        r = run_cli(["-d", service_path(workdir / "t.db")] + args)
        assert r.returncode == 2, (args, r.returncode, r.stdout, r.stderr)
        assert text in r.stderr, (args, r.stderr)
    assert not (workdir / "t.db").exists()  # refused before anything started
    help_text = run_cli(["--help"]).stdout
    for opt in ("--webhook", "--ntfy", "--webhook-secret-file", "--mqtt", "--mqtt-password-file",
                "--mqtt-discovery-prefix", "--mqtt-topic-prefix", "--notify-max-age", "--notify-retry-max"):
        assert opt in help_text, opt


# --- delivery -----------------------------------------------------------------

class Feed:
    """Writes what a monitoring cycle writes, from outside the service."""

    def __init__(self, svc):
        self.svc = svc
        self.sent = []  # (source, type, device_id) in stored order

    def device(self, dev_id, name):
        now = storage_db.stamp(datetime.now(timezone.utc))
        mac = ":".join(dev_id[i:i + 2] for i in range(0, 12, 2)).upper()
        storage_db.execute(self.svc, "INSERT OR REPLACE INTO devices (id, name, hostname, ip, mac, vendor, "
                           "first_seen, last_seen) VALUES (?, ?, NULL, ?, ?, 'Acme', ?, ?)",
                           (dev_id, name, "192.168.7." + str(int(dev_id[-2:], 16)), mac, now, now))

    def change(self, kind, dev_id):
        now = storage_db.stamp(datetime.now(timezone.utc))
        if kind == "new_device":
            storage_db.execute(self.svc, "INSERT INTO alerts (alert_type, title, message, device_id, severity, "
                               "timestamp) VALUES ('new_device', 'New Device Detected', 'x', ?, 'info', ?)",
                               (dev_id, now))
        else:
            storage_db.execute(self.svc, "INSERT INTO device_events (device_id, event_type, details, timestamp) "
                               "VALUES (?, ?, 'x', ?)", (dev_id, kind, now))
        self.sent.append((kind, dev_id, time.time()))

    def expected(self):
        return [(k, d) for k, d, _ in self.sent]


def seq(messages):
    return [(m["type"], m["deviceId"]) for m in messages]


def cursor_rows(svc):
    return storage_db.execute(svc, "SELECT key, value FROM settings WHERE key LIKE 'notify_cursor:%'")


@pytest.fixture
def receiver():
    port = free_port()
    server = peers.make_receiver(port, SECRET, fail_first=2)
    server.url = f"http://127.0.0.1:{port}/hook?token=do-not-log"
    yield server
    server.shutdown()


@pytest.fixture
def broker(workdir):
    b = peers.Broker(workdir / "broker", {"tarvo": MQTT_PASSWORD, "rec": "rec"}).start()
    rec = peers.Recorder(b, "rec", "rec", workdir / "broker")
    b.recorder = rec
    yield b
    rec.stop()
    b.stop()


def events_topic(broker):
    return [peers.payload_json(m) for m in broker.recorder.messages() if m["topic"] == "tarvo/events"]


def retained(broker, topic):
    """The last message seen on `topic`."""
    got = [m for m in broker.recorder.messages() if m["topic"] == topic]
    return got[-1] if got else None


def sink_args(workdir, receiver, broker=None):
    secret = workdir / "secret"
    secret.write_bytes(SECRET + b"\n")
    args = ["--webhook", receiver.url, "--webhook-secret-file", service_path(secret), "--notify-retry-max", "1"]
    if broker:
        pw = workdir / "mqtt-pw"
        pw.write_text(MQTT_PASSWORD + "\n")
        args += ["--mqtt", f"mqtt://tarvo@127.0.0.1:{broker.port}", "--mqtt-password-file", service_path(pw)]
    return args


def start_with_sinks(start_service, workdir, receiver, broker=None, extra=()):
    svc = start_service(args=sink_args(workdir, receiver, broker) + list(extra))
    # A first-time sink starts from now: feed only once its position is stored.
    want = 1 + bool(broker) + len(extra) // 2
    assert wait_for(lambda: len(cursor_rows(svc)) == want, 20), svc.log()
    return svc


@pytest.fixture
def ntfy():
    port = free_port()
    server = peers.make_receiver(port, SECRET)
    server.url = f"http://127.0.0.1:{port}/tarvo-topic"
    yield server
    server.shutdown()


def test_webhook_signed_in_order_and_retried(start_service, workdir, receiver, ntfy):
    svc = start_with_sinks(start_service, workdir, receiver, extra=["--ntfy", ntfy.url])
    log = svc.log()
    # The path often is the token: scheme, host and port only.
    assert f"Notification sink: webhook http://127.0.0.1:{receiver.server_port} (path hidden) (signed)" in log, log
    assert "do-not-log" not in log and "/hook" not in log and SECRET.decode() not in log
    feed = Feed(svc)
    feed.device("aabbccdd0001", MARKUP)
    storage_db.execute(svc, "INSERT INTO device_custom_names (device_id, custom_name, updated_at) "
                       "VALUES ('aabbccdd0001', ?, '2025-01-01T00:00:00+00:00')", ("<b>Kid's</b> \"tab\"",))
    feed.device("aabbccdd0002", None)
    for kind, dev in [("new_device", "aabbccdd0001"), ("joined", "aabbccdd0001"), ("joined", "aabbccdd0002"),
                      ("left", "aabbccdd0001")]:
        feed.change(kind, dev)
    storage_db.execute(svc, "INSERT INTO device_events (device_id, event_type, details, timestamp) "
                       "VALUES ('aabbccdd0002', 'blocked', NULL, ?)", (storage_db.stamp(datetime.now(timezone.utc)),))
    assert wait_for(lambda: len(peers.delivered(receiver.records)) >= 4, 30), (receiver.records, svc.log())
    time.sleep(0.5)  # nothing further (the "blocked" event is not a message)
    got = peers.delivered(receiver.records)
    assert seq(got) == feed.expected()
    # The two refused attempts were the first message, sent again until taken.
    assert [r["failed"] for r in receiver.records] == [True, True, False, False, False, False]
    assert all(r["signed_ok"] for r in receiver.records), receiver.records
    assert all(r["content_type"] == "application/json" for r in receiver.records)
    first = got[0]
    assert first["device"]["name"] == MARKUP and first["customName"] == "<b>Kid's</b> \"tab\""
    assert first["device"]["mac"] == "AA:BB:CC:DD:00:01" and first["source"] == "alert"
    assert got[2]["customName"] is None and got[2]["device"]["name"] is None
    log = svc.log()
    assert log.count("delivery failed, retrying") == 1 and log.count("delivering again") == 1, log
    # ntfy: plain text with a fixed title; the name only in the body.
    assert wait_for(lambda: len(ntfy.records) >= 4, 10)
    assert [(r["title"], r["content_type"]) for r in ntfy.records] == [
        ("New device on the network", "text/plain; charset=utf-8"), ("Device joined", "text/plain; charset=utf-8"),
        ("Device joined", "text/plain; charset=utf-8"), ("Device left", "text/plain; charset=utf-8")]
    assert ntfy.records[0]["body"] == "<b>Kid's</b> \"tab\" (192.168.7.1) is new"
    assert all(r["signed_ok"] for r in ntfy.records)


def test_mqtt_and_webhook_through_outage_and_kill(start_service, workdir, receiver, broker):
    svc = start_with_sinks(start_service, workdir, receiver, broker)
    assert "Notification sink: mqtt mqtt://tarvo@127.0.0.1:" in svc.log()
    assert MQTT_PASSWORD not in svc.log()
    feed = Feed(svc)
    ids = [f"aabbccdd00{i:02x}" for i in range(1, 4)]
    for i, dev in enumerate(ids):
        feed.device(dev, MARKUP if i == 0 else f"host-{i}")
    for dev in ids:
        feed.change("new_device", dev)
        feed.change("joined", dev)
    feed.change("left", ids[1])

    def both_have(n):
        return len(peers.delivered(receiver.records)) >= n and len(events_topic(broker)) >= n

    assert wait_for(lambda: both_have(len(feed.sent)), 30), (svc.log(), broker.recorder.messages())
    assert seq(events_topic(broker)) == feed.expected()
    assert seq(peers.delivered(receiver.records)) == feed.expected()
    # The events topic carries the webhook's JSON; the configs and states are retained.
    assert events_topic(broker)[0]["device"]["name"] == MARKUP
    cfg = retained(broker, f"homeassistant/device_tracker/tarvo_{ids[0]}/config")
    assert cfg and cfg["retain"] in (0, 1)
    config = peers.payload_json(cfg)
    assert config == {
        "unique_id": f"tarvo_{ids[0]}", "name": MARKUP, "state_topic": f"tarvo/device/{ids[0]}/state",
        "payload_home": "home", "payload_not_home": "not_home", "source_type": "router",
        "availability_topic": "tarvo/status", "payload_available": "online", "payload_not_available": "offline",
        "device": {"identifiers": [f"tarvo_{ids[0]}"], "connections": [["mac", "AA:BB:CC:DD:00:01"]],
                   "manufacturer": "Acme", "name": MARKUP}}
    assert retained(broker, f"tarvo/device/{ids[1]}/state")["payload"] == "not_home"
    assert retained(broker, f"tarvo/device/{ids[0]}/state")["payload"] == "home"
    assert retained(broker, "tarvo/status")["payload"] == "online"
    # Retained where they must be: a late subscriber sees configs, states and availability.
    late = subprocess.run(["mosquitto_sub", "-p", str(broker.port), "-u", "rec", "-P", "rec", "-t", "#", "-F", "%t %p",
                           "--retained-only", "-W", "2"], capture_output=True, text=True)
    late_topics = {l.split(" ", 1)[0] for l in late.stdout.splitlines()}
    assert {f"homeassistant/device_tracker/tarvo_{d}/config" for d in ids} <= late_topics
    assert {f"tarvo/device/{d}/state" for d in ids} | {"tarvo/status"} <= late_topics
    assert "tarvo/events" not in late_topics

    # Home Assistant restarting asks for the configs again.
    before = len([m for m in broker.recorder.messages() if m["topic"].endswith("/config")])
    subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-u", "rec", "-P", "rec", "-t", "homeassistant/status",
                    "-m", "online", "-q", "1"], check=True)
    assert wait_for(lambda: len([m for m in broker.recorder.messages()
                                 if m["topic"].endswith("/config")]) >= before + len(ids), 10)

    # Broker down: the webhook goes on, MQTT keeps its backlog and sends it in order.
    broker.stop()
    for dev in ids:
        feed.change("left", dev)
        feed.change("joined", dev)
    assert wait_for(lambda: len(peers.delivered(receiver.records)) >= len(feed.sent), 30)
    time.sleep(1.5)  # a few retries against the stopped broker
    broker.start()
    assert wait_for(lambda: len(events_topic(broker)) >= len(feed.sent), 30), svc.log()
    time.sleep(0.5)
    assert seq(events_topic(broker)) == feed.expected()  # in order, none twice
    log = svc.log()
    mqtt_warns = [l for l in log.splitlines() if "mqtt" in l and "delivery failed" in l]
    assert len(mqtt_warns) == 1, log

    # The service killed while both sinks have a backlog: the broker is down and the
    # receiver slow, so the kill lands between (or inside) webhook requests.
    broker.stop()
    receiver.delay = 0.3
    before_kill = len(peers.delivered(receiver.records))
    for dev in ids:
        feed.change("left", dev)
        feed.change("joined", dev)
    assert wait_for(lambda: len(peers.delivered(receiver.records)) >= before_kill + 2, 30)
    svc.proc.send_signal(signal.SIGKILL)
    svc.proc.wait(10)
    receiver.delay = 0
    svc2 = start_service(args=sink_args(workdir, receiver, broker), db=svc.db_path)
    broker.start()
    assert wait_for(lambda: len(events_topic(broker)) >= len(feed.sent), 30), svc2.log()
    assert wait_for(lambda: len(set(map(json.dumps, peers.delivered(receiver.records)))) >= len(feed.sent), 30)
    time.sleep(0.5)
    # Nothing lost, in order; a message in flight at the kill may come twice.
    for name, got in (("mqtt", events_topic(broker)), ("webhook", peers.delivered(receiver.records))):
        keys = [(m["source"], m["id"]) for m in got]
        dups = len(keys) - len(set(keys))
        print(f"\n{name}: {len(set(keys))} messages, {dups} delivered twice after the kill")
        assert dups <= 1, (name, keys)
        unique = []
        for m in got:
            if (m["source"], m["id"]) not in [(u["source"], u["id"]) for u in unique]:
                unique.append(m)
        assert seq(unique) == feed.expected(), name

    # The broker's last will: a service gone without a word is "offline".
    svc2.proc.send_signal(signal.SIGKILL)
    svc2.proc.wait(10)
    assert wait_for(lambda: retained(broker, "tarvo/status")["payload"] == "offline", 60 + 10)

    # From stored change to arrival, per message: the first arrival of each, in
    # order, against the time it was stored (the receiver's clock is the feeder's).
    first = {}
    for r in receiver.records:
        if not r["failed"]:
            m = json.loads(r["body"])
            first.setdefault((m["source"], m["id"]), r["at"])
    lat = sorted(at - t for at, (_, _, t) in zip(first.values(), feed.sent))
    print(f"webhook: event-to-delivery median {lat[len(lat) // 2] * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms "
          "(the slowest waited out the outage and the kill)")
