"""Notifications through real monitoring cycles on the lab LAN: the webhook
(signature checked) and MQTT (a real mosquitto with a password file and a
recording subscriber, both on the service host's loopback) get every change
once, in order, with the discovery configs; a phone that flaps within
--departure-misses makes no message; the broker down for two cycles loses
nothing; a custom name with markup arrives as the same JSON string.
"""
import json
import sqlite3
import sys
import time
from pathlib import Path

from lab import MACS, wait_for

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e" / "fakes"))
import notify_peers as peers  # noqa: E402

PEERS = Path(peers.__file__).resolve()
SECRET = b"lab-secret"
MARKUP = "<script>alert('x')</script> & \"Kid's\" phone"


def rows(db_path, sql):
    con = sqlite3.connect(str(db_path), timeout=10)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def stored_changes(db_path):
    """What the cycles stored that the sinks tell, in the order they tell it."""
    ev = rows(db_path, "SELECT 'event', id, event_type, device_id, timestamp FROM device_events "
                       "WHERE event_type IN ('joined', 'left')")
    al = rows(db_path, "SELECT 'alert', id, alert_type, device_id, timestamp FROM alerts WHERE alert_type = 'new_device'")
    from datetime import datetime
    key = lambda r: (datetime.fromisoformat(r[4]), 0 if r[0] == "alert" else 1, r[1])  # noqa: E731
    return sorted(ev + al, key=key)


def test_sinks_follow_monitoring_cycles(lab, workdir):
    lab.add_gateway()
    phone = lab.add_host("phone", 10, MACS["apple"], "phone.lab")
    svc_host = lab.add_service_host()
    lab.start_dns()
    lab.flush_neighbours(svc_host)

    prefix = svc_host.cmd()
    broker = peers.Broker(svc_host.dir("mosquitto"), {"tarvo": "mqtt-pass", "rec": "rec"}, prefix=prefix).start()
    recorder = peers.Recorder(broker, "rec", "rec", svc_host.dir("mosquitto"))
    secret = workdir / "secret"
    secret.write_bytes(SECRET)
    pw = workdir / "pw"
    pw.write_text("mqtt-pass\n")
    port = peers.free_port()
    out = svc_host.dir("receiver") / "received.jsonl"
    svc_host.spawn("receiver", ["python3", PEERS, "receiver", "--port", port, "--secret-file", secret, "--out", out],
                   ready=lambda: peers.wait_port(port, 1, prefix))
    service = lab.start_service(workdir, args=[
        "--scan-concurrency", "32", "--departure-misses", "2", "--notify-retry-max", "1",
        "--webhook", f"http://127.0.0.1:{port}/hook", "--webhook-secret-file", str(secret),
        "--mqtt", f"mqtt://tarvo@127.0.0.1:{broker.port}", "--mqtt-password-file", str(pw)])
    try:
        assert wait_for(lambda: len(rows(service.db_path, "SELECT 1 FROM settings WHERE key LIKE 'notify_cursor:%'"))
                        == 2, 20), service.log()
        phone_id = MACS["apple"].replace(":", "")
        started = []

        def cycle():
            started.append(time.time())
            r = service.post("/api/autoscan/scan-now", timeout=180)
            assert r.status_code == 200, r.text

        cycle()  # everyone is new
        assert service.post(f"/api/devices/{phone_id}/name", json={"name": MARKUP}).status_code == 200
        phone.set_away(True)
        cycle()  # one miss of two: nothing
        phone.set_away(False)
        cycle()  # back within the allowance: nothing
        phone.set_away(True)
        broker.stop()
        cycle()
        cycle()  # the second miss: "left", held back by the broker
        phone.set_away(False)
        cycle()  # "joined"
        broker.start()

        want = stored_changes(service.db_path)
        want_seq = [(r[0], r[1]) for r in want]
        events = lambda: [peers.payload_json(m) for m in recorder.messages() if m["topic"] == "tarvo/events"]  # noqa
        hooks = lambda: peers.delivered(peers.read_records(out))  # noqa: E731
        assert wait_for(lambda: len(events()) >= len(want) and len(hooks()) >= len(want), 60), service.log()
        time.sleep(1)
        for name, got in (("mqtt", events()), ("webhook", hooks())):
            assert [(m["source"], m["id"]) for m in got] == want_seq, name  # once each, in order
        assert all(r["signed_ok"] for r in peers.read_records(out))

        mine = [m for m in hooks() if m["deviceId"] == phone_id]
        # The flap made nothing.
        assert [m["type"] for m in mine] == ["new_device", "joined", "left", "joined"], mine
        # A message carries the device as stored when it is sent: the name set after
        # the first cycle, the same string.
        assert [m["customName"] for m in mine[2:]] == [MARKUP, MARKUP]
        assert hooks()[-1]["device"]["mac"] == MACS["apple"]
        cfgs = [peers.payload_json(m) for m in recorder.messages()
                if m["topic"] == f"homeassistant/device_tracker/tarvo_{phone_id}/config"]
        assert cfgs and cfgs[-1]["name"] == MARKUP and cfgs[-1]["device"]["connections"] == [["mac", MACS["apple"]]]
        states = [m["payload"] for m in recorder.messages() if m["topic"] == f"tarvo/device/{phone_id}/state"]
        assert states and states[-1] == "home" and "not_home" in states
        found = {r[3] for r in want if r[2] == "new_device"}
        for dev in found:
            assert any(m["topic"] == f"homeassistant/device_tracker/tarvo_{dev}/config" for m in recorder.messages())

        # Event to delivery while both sinks were up (first cycle's messages).
        from datetime import datetime
        stamps = {(r[0], r[1]): datetime.fromisoformat(r[4]).timestamp() for r in want}
        lat = sorted(r["at"] - stamps[(json.loads(r["body"])["source"], json.loads(r["body"])["id"])]
                     for r in peers.read_records(out)[:len(found) * 2])
        print(f"\nlab: {len(want)} messages each sink, {len(started)} cycles "
              f"({(time.time() - started[0]):.0f} s), webhook event-to-delivery max {lat[-1] * 1000:.0f} ms")
    finally:
        service.stop()
        recorder.stop()
        broker.stop()
