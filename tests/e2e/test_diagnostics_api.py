"""Diagnostics endpoints against fake tools first on PATH.

The fakes (fakes/tools/) record the argument vector they were given and print
canned output, so these tests pin what the service runs and how it reads it.
"""
import json
import os
import socket
import time
from pathlib import Path

import pytest

FAKES = Path(__file__).resolve().parent / "fakes" / "tools"

PING_OK = (
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.077 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.060 ms\n"
    "\n--- 127.0.0.1 ping statistics ---\n"
    "2 packets transmitted, 2 received, 0% packet loss, time 1017ms\n"
    "rtt min/avg/max/mdev = 0.046/0.047/0.049/0.001 ms\n"
)
TRACE_OK = (
    "traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets\n"
    " 1  localhost (127.0.0.1)  0.056 ms  0.004 ms  0.003 ms\n"
)
NS_A = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nName:\twww.lab.test\nAddress: 127.0.0.10\n\n"
NS_NX = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n** server can't find nosuch.lab.test: NXDOMAIN\n\n"
NS_MX = ("Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
         "lab.test\tmail exchanger = 10 mail.lab.test.\n\n")


class Tools:
    """The fakes' control directory: canned output in, recorded calls out."""

    def __init__(self, root):
        self.dir = Path(root)
        self.dir.mkdir(parents=True, exist_ok=True)

    def set(self, tool, out=None, err=None, rc=None, sleep=None):
        for suffix, value in (("out", out), ("err", err), ("rc", rc), ("sleep", sleep)):
            p = self.dir / f"{tool}.{suffix}"
            if value is None:
                p.unlink(missing_ok=True)
            else:
                p.write_bytes(value if isinstance(value, bytes) else str(value).encode())

    def calls(self):
        p = self.dir / "calls.jsonl"
        if not p.exists():
            return []
        return [json.loads(line) for line in p.read_text().splitlines()]


@pytest.fixture
def tools(workdir):
    return Tools(workdir / "tools")


@pytest.fixture
def svc(start_service, tools):
    path = f"{FAKES}:{os.environ.get('PATH', '/usr/bin:/bin')}"
    return start_service(env={"PATH": path, "FAKE_TOOLS_DIR": str(tools.dir)})


def test_ping_vectors_and_parsed_result(svc, tools):
    tools.set("ping", out=PING_OK)
    r = svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1"})
    assert r.status_code == 200
    assert r.json() == {"host": "127.0.0.1", "resolved_ip": "127.0.0.1", "packets_sent": 4, "packets_received": 2,
                        "packet_loss_percent": 0.0, "min_ms": 0.046, "avg_ms": 0.047, "max_ms": 0.049,
                        "success": True, "error": None}
    # Member order is the record's own.
    assert list(json.loads(r.text)) == ["host", "resolved_ip", "packets_sent", "packets_received",
                                        "packet_loss_percent", "min_ms", "avg_ms", "max_ms", "success", "error"]
    svc.post("/api/diagnostics/ping", json={"host": "my host; ls", "count": 2})
    calls = tools.calls()
    assert [c["argv"] for c in calls] == [["-c", "4", "-W", "1", "127.0.0.1"], ["-c", "2", "-W", "1", "my host; ls"]]
    assert all(c["tool"] == "ping" and c["stdin"] == "/dev/null" for c in calls)


def test_ping_failures_are_reported_in_the_record(svc, tools):
    # Non-zero exit without output: the error is the tool's standard error.
    tools.set("ping", err="ping: invalid argument: '0'\n", rc=1)
    r = svc.post("/api/diagnostics/ping", json={"host": "h", "count": 0}).json()
    assert r == {"host": "h", "resolved_ip": None, "packets_sent": 0, "packets_received": 0,
                 "packet_loss_percent": 100.0, "min_ms": None, "avg_ms": None, "max_ms": None,
                 "success": False, "error": "ping: invalid argument: '0'\n"}
    assert tools.calls()[-1]["argv"] == ["-c", "0", "-W", "1", "h"]
    # Non-zero exit with output: parsed, not an error.
    tools.set("ping", out="2 packets transmitted, 0 received, 100% packet loss\n", err="x", rc=1)
    r = svc.post("/api/diagnostics/ping", json={"host": "h", "count": 2}).json()
    assert (r["packets_sent"], r["packets_received"], r["success"], r["error"]) == (2, 0, False, None)


@pytest.mark.parametrize("host", ["-x", "/x", "--help"])
def test_option_like_values_start_nothing(svc, tools, host):
    for tool in ("ping", "traceroute", "nslookup"):
        tools.set(tool, out="should not run\n")
    p = svc.post("/api/diagnostics/ping", json={"host": host}).json()
    assert p["host"] == host and p["packets_sent"] == 4 and p["success"] is False and p["error"]
    t = svc.post("/api/diagnostics/traceroute", json={"host": host}).json()
    assert t == {"destination": host, "hops": [], "reached_destination": False, "total_hops": 0, "error": t["error"]}
    assert t["error"]
    for body in ({"hostname": host}, {"hostname": "ok.test", "record_type": host}):
        d = svc.post("/api/diagnostics/dns", json=body).json()
        assert d["resolved_ips"] == [] and d["success"] is False and d["error"] and d["dns_server"] is None
        assert d["record_type"] == body.get("record_type", "A")
    assert tools.calls() == []


def test_traceroute_vectors_and_hops(svc, tools):
    tools.set("traceroute", out=TRACE_OK, err="ignored", rc=1)
    r = svc.post("/api/diagnostics/traceroute", json={"host": "127.0.0.1"})
    assert r.status_code == 200
    assert r.json() == {"destination": "127.0.0.1",
                        "hops": [{"hop_number": 1, "ip": "127.0.0.1", "hostname": "localhost", "rtt_ms": 0.003,
                                  "status": "ok"}],
                        "reached_destination": True, "total_hops": 1, "error": None}
    svc.post("/api/diagnostics/traceroute", json={"host": "lab.test", "max_hops": 5})
    assert [c["argv"] for c in tools.calls()] == [["-m", "30", "-w", "2", "127.0.0.1"], ["-m", "5", "-w", "2", "lab.test"]]


def test_dns_vectors_records_and_no_records(svc, tools):
    tools.set("nslookup", out=NS_A)
    r = svc.post("/api/diagnostics/dns", json={"hostname": "www.lab.test"}).json()
    assert isinstance(r["query_time_ms"], int) and r["query_time_ms"] >= 0
    del r["query_time_ms"]
    assert r == {"hostname": "www.lab.test", "resolved_ips": ["127.0.0.10"], "dns_server": None,
                 "record_type": "A", "success": True, "error": None}
    tools.set("nslookup", out=NS_MX)
    r = svc.post("/api/diagnostics/dns", json={"hostname": "lab.test", "record_type": "MX"}).json()
    assert r["resolved_ips"] == ["Server:\t\t127.0.0.1", "Address:\t127.0.0.1#53",
                                 "lab.test\tmail exchanger = 10 mail.lab.test."]
    assert r["record_type"] == "MX" and r["success"] is True
    tools.set("nslookup", out=NS_NX, rc=1)
    r = svc.post("/api/diagnostics/dns", json={"hostname": "nosuch.lab.test", "record_type": "AAAA"}).json()
    assert (r["resolved_ips"], r["success"], r["error"]) == ([], False, "No records found")
    assert [c["argv"] for c in tools.calls()] == [["-type=A", "www.lab.test"], ["-type=MX", "lab.test"],
                                                  ["-type=AAAA", "nosuch.lab.test"]]


def test_tool_that_cannot_start(start_service, workdir):
    empty = workdir / "empty-bin"
    empty.mkdir()
    svc = start_service(env={"PATH": str(empty)})
    p = svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1", "count": 3}).json()
    assert p == {"host": "127.0.0.1", "resolved_ip": None, "packets_sent": 3, "packets_received": 0,
                 "packet_loss_percent": 100.0, "min_ms": None, "avg_ms": None, "max_ms": None, "success": False,
                 "error": "No such file or directory"}
    t = svc.post("/api/diagnostics/traceroute", json={"host": "127.0.0.1"}).json()
    assert (t["hops"], t["total_hops"], t["error"]) == ([], 0, "No such file or directory")
    d = svc.post("/api/diagnostics/dns", json={"hostname": "x"}).json()
    assert (d["resolved_ips"], d["success"], d["error"]) == ([], False, "No such file or directory")
    w = svc.get("/api/diagnostics/wifi")
    assert (w.status_code, w.content) == (404, b"")


NMCLI = (" :Neighbour:AA\\:BB\\:CC\\:DD\\:EE\\:01:1:40\n"
         "*:Home-5G:12\\:34\\:56\\:78\\:9A\\:BC:36:85\n")
IW_DEV = "phy#0\n\tInterface wlan0\n\t\ttype managed\n"
IW_LINK = ("Connected to 12:34:56:78:9a:bc (on wlan0)\n\tSSID: Cafe\n\tfreq: 2437\n"
           "\tsignal: -52 dBm\n\ttx bitrate: 72.2 MBit/s\n")


def test_wifi_from_nmcli_then_iw_then_404(svc, tools):
    tools.set("nmcli", out=NMCLI)
    r = svc.get("/api/diagnostics/wifi")
    assert r.status_code == 200
    assert r.json() == {"ssid": "Home-5G", "bssid": "12:34:56:78:9A:BC", "channel": 36, "frequency_mhz": 5180,
                        "signal_strength_dbm": -49, "signal_quality_percent": 85, "noise_dbm": None,
                        "security": "Unknown", "tx_rate_mbps": None, "nearby_networks": []}
    assert tools.calls()[0]["argv"] == ["-t", "-f", "IN-USE,SSID,BSSID,CHAN,SIGNAL", "device", "wifi", "list",
                                        "--rescan", "no"]
    # NetworkManager shows nothing in use: iw's link of each interface.
    tools.set("nmcli", out=" :Neighbour:AA\\:BB:1:40\n")
    (tools.dir / "iw.by-args.json").write_text(json.dumps({"dev": IW_DEV, "dev wlan0 link": IW_LINK}))
    (tools.dir / "calls.jsonl").unlink()
    r = svc.get("/api/diagnostics/wifi").json()
    assert (r["ssid"], r["bssid"], r["channel"], r["frequency_mhz"]) == ("Cafe", "12:34:56:78:9a:bc", 6, 2437)
    assert (r["signal_quality_percent"], r["signal_strength_dbm"]) == (80, -52)
    assert [(c["tool"], c["argv"]) for c in tools.calls()] == [
        ("nmcli", ["-t", "-f", "IN-USE,SSID,BSSID,CHAN,SIGNAL", "device", "wifi", "list", "--rescan", "no"]),
        ("iw", ["dev"]), ("iw", ["dev", "wlan0", "link"])]
    (tools.dir / "iw.by-args.json").write_text(json.dumps({"dev": IW_DEV, "dev wlan0 link": "Not connected.\n"}))
    assert svc.get("/api/diagnostics/wifi").status_code == 404


def _raw_request(port, path, body):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    data = json.dumps(body).encode()
    s.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
              f"Content-Length: {len(data)}\r\n\r\n".encode() + data)
    return s


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie still answers kill(0); it is gone once reaped.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("path,body,tool", [
    ("/api/diagnostics/ping", {"host": "127.0.0.1"}, "ping"),
    ("/api/diagnostics/traceroute", {"host": "127.0.0.1"}, "traceroute"),
    ("/api/diagnostics/dns", {"hostname": "www.lab.test"}, "nslookup"),
])
def test_client_that_hangs_up_ends_the_child(svc, tools, path, body, tool):
    tools.set(tool, out="late\n", sleep=60)
    s = _raw_request(svc.port, path, body)
    pidfile = tools.dir / f"{tool}.pid"
    deadline = time.time() + 10
    while not pidfile.exists() and time.time() < deadline:
        time.sleep(0.02)
    pid = int(pidfile.read_text())
    assert _alive(pid)
    s.close()
    deadline = time.time() + 10
    while _alive(pid) and time.time() < deadline:
        time.sleep(0.05)
    assert not _alive(pid)
    # The service goes on serving.
    tools.set(tool, out="")
    assert svc.post(path, json=body).status_code == 200


def test_diagnostics_run_side_by_side(svc, tools):
    # Two slow pings at once finish together rather than one after the other.
    tools.set("ping", out=PING_OK, sleep=1.5)
    a = _raw_request(svc.port, "/api/diagnostics/ping", {"host": "a"})
    b = _raw_request(svc.port, "/api/diagnostics/ping", {"host": "b"})
    deadline = time.time() + 10
    while len(tools.calls()) < 2 and time.time() < deadline:
        time.sleep(0.02)
    pids = [c["pid"] for c in tools.calls()]
    assert len(pids) == 2 and all(_alive(p) for p in pids)
    for s in (a, b):
        assert s.recv(12).startswith(b"HTTP/1.1 200")
        s.close()


@pytest.mark.parametrize("path,body", [
    ("/api/diagnostics/ping", {}),
    ("/api/diagnostics/ping", {"host": "h", "count": -1}),
    ("/api/diagnostics/ping", {"host": 5}),
    ("/api/diagnostics/traceroute", {"host": "h", "max_hops": 1.5}),
    ("/api/diagnostics/dns", {"record_type": "A"}),
    ("/api/diagnostics/port", {"host": "h", "port": 65536}),
    ("/api/diagnostics/port", {"host": "h"}),
])
def test_bodies_of_the_wrong_shape_are_refused(svc, tools, path, body):
    r = svc.post(path, json=body)
    assert r.status_code == 422
    assert tools.calls() == []
