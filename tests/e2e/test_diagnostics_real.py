"""Diagnostics with the real Linux tools and sockets, all inside the suite's own
network namespace: loopback addresses, a dnsmasq started here, and nftables rules
that drop chosen addresses and ports silently.

The service runs in a private mount namespace too, so its /etc/hosts and
/etc/resolv.conf are this module's (names of the lab, and dnsmasq as resolver).
"""
import shlex
import shutil
import socket
import subprocess
import threading
import time

import pytest

import conftest
from conftest import linux_only

NEEDED = ["ping", "traceroute", "nslookup", "nft", "dnsmasq", "unshare"]
missing = [t for t in NEEDED if shutil.which(t) is None and not shutil.which(t, path="/usr/sbin:/sbin")]
pytestmark = pytest.mark.skipif(bool(missing), reason=f"missing tools: {missing}")

DROPPED_HOST = "127.0.0.5"       # every packet to it is dropped
DROPPED_PORT_HOST = "127.0.0.6"  # TCP to DROPPED_PORT on it is dropped
DROPPED_PORT = 9999
HOSTS = f"""127.0.0.1 localhost greeter.lab.test
::1 localhost ip6-localhost
{DROPPED_HOST} dropped.lab.test
"""


# The Windows program's tools are fakes (test_diagnostics_api.py); the port check
# below is its own sockets on both.
REAL_TOOLS = linux_only("the real Linux ping, traceroute and nslookup")


def sbin(tool):
    return shutil.which(tool) or shutil.which(tool, path="/usr/sbin:/sbin")


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    d = tmp_path_factory.mktemp("diag-lab")
    (d / "hosts").write_text(HOSTS)
    (d / "resolv.conf").write_text("nameserver 127.0.0.1\n")
    nft = sbin("nft")
    subprocess.run([nft, "add", "table", "inet", "tarvo_diag"], check=True)
    subprocess.run([nft, "add", "chain", "inet", "tarvo_diag", "input",
                    "{ type filter hook input priority 0; }"], check=True)
    subprocess.run([nft, "add", "rule", "inet", "tarvo_diag", "input", "ip", "daddr", DROPPED_HOST, "drop"], check=True)
    subprocess.run([nft, "add", "rule", "inet", "tarvo_diag", "input", "ip", "daddr", DROPPED_PORT_HOST,
                    "tcp", "dport", str(DROPPED_PORT), "drop"], check=True)
    dns = subprocess.Popen(
        [sbin("dnsmasq"), "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
         "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--pid-file=", "--user=root",
         "--group=root", "--local=/lab.test/",
         "--host-record=www.lab.test,127.0.0.10", "--host-record=v6.lab.test,::1",
         "--host-record=multi.lab.test,127.0.0.12", "--host-record=multi.lab.test,127.0.0.13",
         "--cname=alias.lab.test,www.lab.test",
         "--mx-host=lab.test,mail.lab.test,10", "--mx-host=lab.test,mail2.lab.test,20"],
        stdout=subprocess.DEVNULL, stderr=open(d / "dnsmasq.log", "wb"), stdin=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.connect(("127.0.0.1", 53))
                # A bare query header for "lab.test" SOA; any answer means it is up.
                s.send(b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03lab\x04test\x00\x00\x06\x00\x01")
                s.settimeout(0.2)
                s.recv(512)
                break
            except OSError:
                time.sleep(0.05)
    wrapper = d / "tarvo-in-lab"
    wrapper.write_text(
        "#!/bin/sh\n"
        f"exec unshare -m sh -c 'mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/hosts "
        f"&& shift && exec \"$@\"' {d / 'resolv.conf'} {d / 'hosts'} {shlex.join(conftest.service_command())} \"$@\"\n")
    wrapper.chmod(0o755)
    yield wrapper
    dns.terminate()
    dns.wait(5)
    subprocess.run([nft, "delete", "table", "inet", "tarvo_diag"], check=False)


@pytest.fixture
def svc(lab, start_service, monkeypatch):
    conftest.start_through(monkeypatch, lab)
    return start_service()


@REAL_TOOLS
def test_ping_reachable_dropped_and_unknown(svc):
    r = svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1", "count": 2}).json()
    assert (r["resolved_ip"], r["packets_sent"], r["packets_received"], r["packet_loss_percent"]) == \
        ("127.0.0.1", 2, 2, 0.0)
    assert r["success"] is True and r["error"] is None
    assert 0 <= r["min_ms"] <= r["avg_ms"] <= r["max_ms"]

    r = svc.post("/api/diagnostics/ping", json={"host": "dropped.lab.test", "count": 2}).json()
    assert r == {"host": "dropped.lab.test", "resolved_ip": DROPPED_HOST, "packets_sent": 2, "packets_received": 0,
                 "packet_loss_percent": 100.0, "min_ms": None, "avg_ms": None, "max_ms": None, "success": False,
                 "error": None}

    # No output, non-zero exit: the tool's own complaint is the error.
    r = svc.post("/api/diagnostics/ping", json={"host": "nosuch.invalid", "count": 1}).json()
    assert r["success"] is False and r["resolved_ip"] is None
    assert r["error"].startswith("ping: nosuch.invalid: ")


@REAL_TOOLS
def test_traceroute_reached_and_timeouts(svc):
    r = svc.post("/api/diagnostics/traceroute", json={"host": "127.0.0.1", "max_hops": 3}).json()
    assert r["error"] is None and r["reached_destination"] is True and r["total_hops"] == 1
    hop = r["hops"][0]
    assert (hop["hop_number"], hop["ip"], hop["hostname"], hop["status"]) == (1, "127.0.0.1", "localhost", "ok")
    assert hop["rtt_ms"] >= 0

    r = svc.post("/api/diagnostics/traceroute", json={"host": DROPPED_HOST, "max_hops": 2}).json()
    assert r == {"destination": DROPPED_HOST,
                 "hops": [{"hop_number": n, "ip": None, "hostname": None, "rtt_ms": None, "status": "timeout"}
                          for n in (1, 2)],
                 "reached_destination": False, "total_hops": 2, "error": None}


@REAL_TOOLS
@pytest.mark.parametrize("name,rtype,want", [
    ("www.lab.test", None, ["127.0.0.10"]),
    ("multi.lab.test", "A", ["127.0.0.12", "127.0.0.13"]),
    ("alias.lab.test", "A", ["127.0.0.10"]),
    ("v6.lab.test", "AAAA", ["::1"]),
    ("www.lab.test", "AAAA", []),
    ("nosuch.lab.test", "A", []),
])
def test_dns_lookup_against_dnsmasq(svc, name, rtype, want):
    body = {"hostname": name} if rtype is None else {"hostname": name, "record_type": rtype}
    r = svc.post("/api/diagnostics/dns", json=body).json()
    assert r["resolved_ips"] == want
    assert r["record_type"] == (rtype or "A") and r["dns_server"] is None
    assert r["success"] is bool(want)
    assert r["error"] == (None if want else "No records found")


@REAL_TOOLS
def test_dns_mx_keeps_whole_lines(svc):
    r = svc.post("/api/diagnostics/dns", json={"hostname": "lab.test", "record_type": "MX"}).json()
    assert r["success"] is True
    assert r["resolved_ips"][:2] == ["Server:\t\t127.0.0.1", "Address:\t127.0.0.1#53"]
    assert sorted(r["resolved_ips"][2:]) == ["lab.test\tmail exchanger = 10 mail.lab.test.",
                                             "lab.test\tmail exchanger = 20 mail2.lab.test."]


class TcpService:
    """A one-connection-at-a-time TCP service: greets with `greeting` (or stays
    silent), records what the client sent, answers `reply` to a request."""

    def __init__(self, port=0, greeting=None, reply=None, host="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.greeting, self.reply = greeting, reply
        self.received = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with c:
                c.settimeout(4)
                got = b""
                try:
                    if self.greeting is not None:
                        c.sendall(self.greeting)
                    while True:
                        chunk = c.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                        if self.reply is not None and b"\r\n\r\n" in got:
                            c.sendall(self.reply)
                except OSError:
                    pass
                self.received.append(got)

    def close(self):
        self.sock.close()


def port_check(svc, host, port):
    t0 = time.monotonic()
    r = svc.post("/api/diagnostics/port", json={"host": host, "port": port})
    assert r.status_code == 200
    return r.json(), time.monotonic() - t0


def wait_received(srv, n=1):
    deadline = time.time() + 10
    while len(srv.received) < n and time.time() < deadline:
        time.sleep(0.02)
    return srv.received


def test_port_check_greeting_service_gets_nothing_sent(svc):
    srv = TcpService(greeting=b"SSH-2.0-LabSSH_1.0\r\nsecond line\r\n")
    try:
        r, _ = port_check(svc, "greeter.lab.test", srv.port)
        assert set(r) == {"host", "port", "is_open", "response_time_ms", "service_banner", "error"}
        assert (r["host"], r["port"], r["is_open"], r["service_banner"], r["error"]) == \
            ("greeter.lab.test", srv.port, True, "SSH-2.0-LabSSH_1.0", None)
        assert isinstance(r["response_time_ms"], int) and 0 <= r["response_time_ms"] < 5000
        assert wait_received(srv) == [b""]
    finally:
        srv.close()


@pytest.mark.parametrize("port", [80, 8080])
def test_port_check_web_port_gets_head_request(svc, port):
    srv = TcpService(port=port, reply=b"HTTP/1.1 200 OK\r\nServer: lab\r\nContent-Length: 0\r\n\r\n")
    try:
        r, _ = port_check(svc, "127.0.0.1", port)
        assert (r["is_open"], r["service_banner"], r["error"]) == (True, "HTTP/1.1 200 OK", None)
        assert wait_received(srv) == [b"HEAD / HTTP/1.0\r\nHost: test\r\nConnection: close\r\n\r\n"]
    finally:
        srv.close()


@pytest.mark.parametrize("greeting,banner", [
    (b"a" * 300, "a" * 256),                          # no line feed: the first 256 bytes
    (b"x" + "é".encode() * 200, "x" + "é" * 127 + "\ufffd"),  # a character cut at byte 256
    (b"\r\nafter an empty line", None),
    (b"\xffbad\r\n", "\ufffdbad"),
])
def test_port_check_banner_forms(svc, greeting, banner):
    srv = TcpService(greeting=greeting)
    try:
        r, _ = port_check(svc, "127.0.0.1", srv.port)
        assert (r["is_open"], r["service_banner"]) == (True, banner)
    finally:
        srv.close()


def test_port_check_silent_service_waits_for_the_read_limit(svc):
    srv = TcpService()
    try:
        r, took = port_check(svc, "127.0.0.1", srv.port)
        assert (r["is_open"], r["service_banner"], r["error"]) == (True, None, None)
        assert took >= 1.9
    finally:
        srv.close()


def test_port_check_closed_dropped_and_unknown(svc):
    closed = conftest.free_port()
    r, _ = port_check(svc, "127.0.0.1", closed)
    assert r == {"host": "127.0.0.1", "port": closed, "is_open": False, "response_time_ms": None,
                 "service_banner": None, "error": "Connection refused"}

    r, took = port_check(svc, DROPPED_PORT_HOST, DROPPED_PORT)
    assert r == {"host": DROPPED_PORT_HOST, "port": DROPPED_PORT, "is_open": False, "response_time_ms": None,
                 "service_banner": None, "error": "Connection timeout"}
    assert 4.9 <= took < 15

    r, _ = port_check(svc, "nosuch.invalid", 80)
    assert r["is_open"] is False and r["response_time_ms"] is None
    assert r["error"] and r["error"] != "Connection timeout"

    r, _ = port_check(svc, "::1", closed)
    assert (r["is_open"], r["error"]) == (False, "Connection refused")
