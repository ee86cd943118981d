"""LAN listeners (--listen), their Host rules and TLS, in the suite's private namespace:
a veth interface with 10.99.0.1 stands for this machine's LAN address."""
import hashlib
import re
import shutil
import socket
import ssl
import stat
import subprocess
from pathlib import Path

import pytest
import requests

from conftest import BINARY, WINE, WINE_COMMAND, free_port, service_path
from test_frame import read_answer

LAN = "10.99.0.1"
DEV, PEER = "tarvo-lan0", "tarvo-lan1"
STATUS_BODY = b'{"version":"1.0.0","uptimeSeconds":0,"status":"running"}'
FINGERPRINT_RE = re.compile(r"TLS certificate (\S+) \(SHA-256 fingerprint ([0-9A-F:]{95})\)")


def _only_loopback():
    out = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    names = [line.split(":")[1].strip().split("@")[0] for line in out.splitlines()]
    return all(n in ("lo", DEV, PEER) for n in names)


@pytest.fixture(scope="module", autouse=True)
def lan_address():
    # Only inside a namespace of the suite's own (nothing but loopback there): the
    # machine's real interfaces are never touched.
    if not _only_loopback():
        pytest.skip("needs the suite's private network namespace")
    subprocess.run(["ip", "link", "del", DEV], capture_output=True)
    # A veth pair (the kernel may have no dummy interfaces); its far end stays unused.
    subprocess.run(["ip", "link", "add", DEV, "type", "veth", "peer", "name", PEER], check=True)
    subprocess.run(["ip", "addr", "add", f"{LAN}/24", "dev", DEV], check=True)
    subprocess.run(["ip", "link", "set", PEER, "up"], check=True)
    subprocess.run(["ip", "link", "set", DEV, "up"], check=True)
    yield LAN
    subprocess.run(["ip", "link", "del", DEV], capture_output=True)


@pytest.fixture(scope="module")
def password_template(tmp_path_factory):
    """A database with a sign-in password set (a LAN listener starts only with one),
    or the reason this build cannot set one."""
    db = tmp_path_factory.mktemp("password") / "tarvo.db"
    r = subprocess.run(WINE_COMMAND + [str(BINARY), "-d", str(db), "--set-password"], input="lan test password\n",
                       capture_output=True, text=True, timeout=60)
    return db if r.returncode == 0 else r.stderr.strip()


@pytest.fixture(autouse=True)
def databases_with_a_password(request, password_template):
    if "workdir" not in request.fixturenames and "start_service" not in request.fixturenames:
        return  # starts no service
    if not isinstance(password_template, Path):
        pytest.skip("no sign-in password in this build: " + password_template)
    workdir = request.getfixturevalue("workdir")
    # The names the tests below give their databases.
    for name in ("tarvo.db", "t.db", "t2.db"):
        shutil.copyfile(password_template, workdir / name)


def raw(host, port, data, timeout=5):
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            try:
                c = s.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not c:
                break
            out += c
        return out


def run_cli(args, timeout=20):
    return subprocess.run(WINE_COMMAND + [str(BINARY)] + args, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("args,says", [
    (["--listen", "localhost"], "not an IPv4 or IPv6 address"),
    (["--listen", "10.99.0"], "not an IPv4 or IPv6 address"),
    (["--listen", "10.99.0.1:65536"], "not a port"),
    (["--listen", "10.99.0.1:"], "not a port"),
    (["--listen", "10.99.0.1:http"], "not a port"),
    (["--listen", "[::1"], "closing"),
    (["--listen", "[10.99.0.1]:80"], "IPv6"),
    (["--listen", "[::]:x"], "not a port"),
    (["--listen", "224.0.0.251"], "multicast"),
    (["--listen"], None),
    (["--allow-host", "box.example"], None),           # only with --listen
    (["--listen", LAN, "--allow-host", "a b"], "not a host name"),
    (["--listen", LAN, "--allow-host", "evil.example:80"], "not a host name"),
    (["--tls-self-signed"], None),                      # only with --listen
    (["--listen", LAN, "--tls-cert", "c.pem"], None),   # the key too
    (["--listen", LAN, "--tls-key", "k.pem"], None),
    (["--listen", LAN, "--tls-self-signed", "--tls-cert", "c.pem", "--tls-key", "k.pem"], None),
])
def test_listen_option_usage_errors(args, says):
    r = run_cli(args)
    assert r.returncode == 2, (args, r.stdout, r.stderr)
    if says:
        assert says in r.stderr, r.stderr


def test_a_listener_that_cannot_bind_is_named(workdir):
    port = free_port()
    r = run_cli(["-p", str(port), "-d", str(workdir / "t.db"), "--listen", "10.99.0.77"])
    assert r.returncode == 1
    assert f"10.99.0.77:{port}" in r.stderr, r.stderr


def lan_get(port, path="/api/status", host=None, scheme="http", **kw):
    headers = kw.pop("headers", {})
    if host:
        headers["Host"] = host
    return requests.get(f"{scheme}://{LAN}:{port}{path}", headers=headers, timeout=10, **kw)


def test_without_listen_nothing_is_served_on_the_lan(start_service):
    svc = start_service()
    with pytest.raises(requests.ConnectionError):
        lan_get(svc.port)
    assert "Also listening" not in svc.log()


@pytest.mark.parametrize("listen", [LAN, "0.0.0.0", f"{LAN}:PORT2", "0.0.0.0:PORT2"])
def test_lan_listener_refuses_everything_until_a_sign_in_exists(start_service, listen):
    port2 = free_port()
    svc = start_service(args=["--listen", listen.replace("PORT2", str(port2))])
    lan_port = port2 if "PORT2" in listen else svc.port
    # The loopback listener is as it always was: no sign-in.
    r = svc.get("/api/status")
    assert r.status_code == 200 and r.content == STATUS_BODY
    assert svc.post("/api/autoscan/disable").status_code == 200
    # On the LAN address every request, pages and API alike, is refused (fail closed).
    for path in ("/api/status", "/api/devices", "/", "/nothing"):
        assert lan_get(lan_port, path).status_code == 401, path
    r = requests.post(f"http://{LAN}:{lan_port}/api/scan", timeout=10, headers={"Origin": f"http://{LAN}:{lan_port}"})
    assert r.status_code == 401
    assert svc.get("/api/scan/status").json()["isScanning"] is False
    # A foreign Host or origin is refused before that, as on loopback.
    assert lan_get(lan_port, host="evil.example").status_code == 403
    assert lan_get(lan_port, host="localhost").status_code == 403
    assert lan_get(lan_port, headers={"Origin": "http://evil.example"}).status_code == 403
    r = requests.post(f"http://{LAN}:{lan_port}/api/scan", timeout=10)
    assert r.status_code == 403  # a change with no Origin or Referer of the listener's own
    log = svc.log()
    assert f"Also listening on http://{listen.split(':')[0]}:{lan_port}" in log
    assert log.count("speak plain HTTP") == 1
    # The hint names what gives HTTPS (both builds have TLS).
    assert "--tls-self-signed" in log and "this build has no TLS" not in log


def test_host_names_admitted_on_the_lan_listener(start_service):
    svc = start_service(args=["--listen", LAN, "--allow-host", "box.example"])
    hostname = socket.gethostname().lower()
    short = hostname.split(".")[0]
    cases = [(f"{LAN}:{svc.port}", 401), (LAN, 401), ("box.example", 401), ("BOX.EXAMPLE.", 401),
             (f"{hostname}:{svc.port}", 401), (f"{short}.local", 401),
             ("other.example", 403), (f"box.example.{short}", 403), ("10.99.0.2", 403), ("127.0.0.1", 403)]
    for host, status in cases:
        assert lan_get(svc.port, host=host).status_code == status, host


def test_the_lan_listener_holds_under_one_slow_lan_client(start_service):
    # Half-sent requests from one LAN address give way to each other past the
    # per-address cap; the loopback user is served meanwhile.
    svc = start_service(args=["--listen", LAN])
    socks = []
    try:
        for _ in range(100):
            s = socket.create_connection((LAN, svc.port), timeout=10)
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: " + LAN.encode())
            socks.append(s)
        assert svc.get("/api/status", timeout=5).status_code == 200
        first = read_answer(socks[0])
        assert first.startswith(b"HTTP/1.1 503"), first[:100]
    finally:
        for s in socks:
            s.close()


# TLS ------------------------------------------------------------------------

def tls_client(minimum=None, maximum=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    # Let this client offer the old versions at all, so a refusal is the server's.
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    if minimum:
        ctx.minimum_version = minimum
    if maximum:
        ctx.maximum_version = maximum
    return ctx


def handshake(port, ctx, host=LAN):
    with socket.create_connection((host, port), timeout=10) as s:
        with ctx.wrap_socket(s, server_hostname=LAN) as t:
            der = t.getpeercert(binary_form=True)
            t.sendall(f"GET /api/status HTTP/1.1\r\nHost: {LAN}:{port}\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                c = t.recv(65536)
                if not c:
                    break
                data += c
            return t.version(), der, data


def fingerprint(der):
    return ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())


def test_self_signed_pair_made_once_and_served(start_service, workdir):
    svc = start_service(args=["--listen", LAN, "--tls-self-signed"])
    log = svc.log()
    m = FINGERPRINT_RE.search(log)
    assert m and "Made a self-signed" in log, log
    cert, key = workdir / "tarvo-tls.crt", workdir / "tarvo-tls.key"
    assert m.group(1) == service_path(cert)
    if not WINE:  # Windows has no file modes: the folder's ACL guards the key there
        assert stat.S_IMODE(key.stat().st_mode) == 0o600
    assert f"Also listening on https://{LAN}:{svc.port}" in log
    assert "speak plain HTTP" not in log

    version, der, data = handshake(svc.port, tls_client())
    assert fingerprint(der) == m.group(2)
    assert version in ("TLSv1.2", "TLSv1.3")
    assert data.startswith(b"HTTP/1.1 401")  # no sign-in wired yet: nobody gets in
    assert handshake(svc.port, tls_client(maximum=ssl.TLSVersion.TLSv1_2))[0] == "TLSv1.2"
    for old in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1):
        with pytest.raises((ssl.SSLError, ConnectionResetError)):
            handshake(svc.port, tls_client(minimum=old, maximum=old))
    # The certificate names this machine's address and names.
    out = subprocess.run(["openssl", "x509", "-noout", "-ext", "subjectAltName", "-in", str(cert)],
                         capture_output=True, text=True).stdout
    assert f"IP Address:{LAN}" in out and socket.gethostname().split(".")[0].lower() + ".local" in out, out
    # Plain HTTP to the TLS address is told to use HTTPS; loopback is plain as ever.
    assert raw(LAN, svc.port, f"GET / HTTP/1.1\r\nHost: {LAN}\r\n\r\n".encode()).startswith(b"HTTP/1.1 400")
    assert svc.get("/api/status").content == STATUS_BODY
    svc.stop()

    # Started again: the same pair, not a new one.
    before = (cert.read_bytes(), key.read_bytes())
    again = start_service(args=["--listen", LAN, "--tls-self-signed"], db=svc.db_path)
    log = again.log()
    assert "Using the self-signed" in log and "Made a" not in log
    assert FINGERPRINT_RE.search(log).group(2) == m.group(2)
    assert (cert.read_bytes(), key.read_bytes()) == before
    assert fingerprint(handshake(again.port, tls_client())[1]) == m.group(2)


def test_given_certificate_and_all_addresses_sharing_the_loopback_port(start_service, workdir):
    cert, key = workdir / "c.pem", workdir / "k.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=box.example", "-days", "2", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    svc = start_service(args=["--listen", "0.0.0.0", "--tls-cert", service_path(cert), "--tls-key", service_path(key)])
    m = FINGERPRINT_RE.search(svc.log())
    assert m and m.group(1) == service_path(cert)
    der = ssl.PEM_cert_to_DER_cert(cert.read_text())
    assert m.group(2) == fingerprint(der)
    assert fingerprint(handshake(svc.port, tls_client())[1]) == m.group(2)
    # The loopback address at the same port still speaks plain HTTP with no sign-in.
    assert svc.get("/api/status").content == STATUS_BODY
    assert svc.post("/api/autoscan/disable").status_code == 200


@pytest.mark.parametrize("which", ["cert", "key", "mismatch"])
def test_unusable_certificate_files_stop_the_start(start_service, workdir, which):
    good = workdir / "tarvo-tls.crt"
    svc = start_service(args=["--listen", LAN, "--tls-self-signed"])
    svc.stop()
    other = workdir / "other"
    other.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=x", "-days", "2", "-keyout", str(other / "k.pem"), "-out", str(other / "c.pem")],
                   check=True, capture_output=True)
    cert = {"cert": workdir / "missing.pem", "key": good, "mismatch": good}[which]
    key = {"cert": workdir / "tarvo-tls.key", "key": workdir / "missing.key", "mismatch": other / "k.pem"}[which]
    r = run_cli(["-p", str(free_port()), "-d", service_path(workdir / "t2.db"), "--listen", LAN,
                 "--tls-cert", service_path(cert), "--tls-key", service_path(key)])
    assert r.returncode == 1
    assert service_path(cert if which == "cert" else key) in r.stderr, r.stderr
