"""The HTTP frame of the real binary: statuses, frame texts, CORS, HEAD, keep-alive, limits."""
import os
import select
import socket
import threading
import time

import pytest
import requests

STATUS_BODY = b'{"version":"1.0.0","uptimeSeconds":0,"status":"running"}'
VARY = "origin, access-control-request-method, access-control-request-headers"


def raw_request(port, data, timeout=5):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                c = s.recv(65536)
            except socket.timeout:
                break
            if not c:
                break
            chunks.append(c)
        return b"".join(chunks)


def test_status_exact_and_cors(service):
    r = service.get("/api/status", headers={"Origin": "http://localhost:5173"})
    assert r.status_code == 200
    assert r.content == STATUS_BODY
    assert r.headers["content-type"] == "application/json"
    assert r.headers["access-control-allow-origin"] == "http://localhost:5173"
    assert r.headers["vary"] == VARY
    assert "access-control-allow-credentials" not in r.headers


def test_unknown_path_404_and_wrong_method_405(service):
    for method, path, status in [("GET", "/nothing", 404), ("GET", "/api/status/", 404), ("GET", "/", 404),
                                 ("DELETE", "/api/status", 405), ("POST", "/api/status", 405),
                                 ("PUT", "/api/status", 405)]:
        r = service.session.request(method, service.url + path, timeout=5)
        assert r.status_code == status, (method, path)
        assert r.content == b""
        assert r.headers["access-control-allow-origin"] == "*"


def test_head_answers_get_routes_without_body(service):
    r = service.session.head(service.url + "/api/status", timeout=5)
    assert r.status_code == 200
    assert r.content == b""
    assert int(r.headers["content-length"]) == len(STATUS_BODY)


@pytest.mark.parametrize("path", ["/api/status", "/not/listed", "/api/devices/x/block"])
def test_preflight_answered_by_policy(service, path):
    r = service.session.options(service.url + path, timeout=5, headers={
        "Origin": "http://127.0.0.1:3000", "Access-Control-Request-Method": "DELETE",
        "Access-Control-Request-Headers": "x-custom, content-type"})
    assert r.status_code == 200
    assert r.content == b""
    assert r.headers["access-control-allow-origin"] == "http://127.0.0.1:3000"
    assert r.headers["access-control-allow-methods"] == "*"
    assert r.headers["access-control-allow-headers"] == "*"
    assert r.headers["vary"] == VARY
    assert "access-control-max-age" not in r.headers


def test_foreign_host_header_refused(service):
    r = service.get("/api/status", headers={"Host": "attacker.example:48081"})
    assert r.status_code == 403 and r.content == b""
    assert service.get("/api/status", headers={"Host": f"localhost:{service.port}"}).status_code == 200


def test_keep_alive_serves_many_requests_on_one_connection(service):
    with socket.create_connection(("127.0.0.1", service.port), timeout=5) as s:
        req = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        s.sendall(req * 3)  # pipelined
        data = b""
        deadline = time.time() + 5
        while data.count(STATUS_BODY) < 3 and time.time() < deadline:
            data += s.recv(65536)
        assert data.count(b"HTTP/1.1 200 OK") == 3
        s.sendall(req)
        more = s.recv(65536)
        assert b"200 OK" in more


def test_connection_close_honoured(service):
    data = raw_request(service.port, b"GET /api/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    assert data.startswith(b"HTTP/1.1 200") and data.endswith(STATUS_BODY)


def test_malformed_request_line_is_400(service):
    data = raw_request(service.port, b"NOT A REQUEST\r\n\r\n")
    assert data.startswith(b"HTTP/1.1 400")


def test_oversized_header_refused(service):
    data = raw_request(service.port, b"GET /api/status HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * 70000 +
                       b"\r\n\r\n")
    # The client is still sending its header when the answer goes out; it reads it all the same.
    assert data.startswith(b"HTTP/1.1 431")


def test_slow_client_answered_408_while_others_served(service):
    slow = socket.create_connection(("127.0.0.1", service.port), timeout=30)
    slow.sendall(b"GET /api/status HTTP/1.1\r\nHost: loc")  # half a header, then silence
    t0 = time.time()
    # Others are served meanwhile.
    for _ in range(5):
        assert service.get("/api/status", timeout=5).status_code == 200
    # The header deadline passes: the silent client is told so, then the connection ends.
    data = read_answer(slow, 20)
    elapsed = time.time() - t0
    assert data.startswith(b"HTTP/1.1 408"), data[:200]
    assert b"connection: close" in data.lower()
    assert 3 < elapsed < 12, elapsed
    slow.close()


@pytest.mark.parametrize("request_head,why", [
    (b"GET /api/status HTTP/1.1\r\n\r\n", "no Host"),
    (b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", "two Hosts"),
    (b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", "two different Hosts"),
    (b"POST /api/scan HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
     "two Hosts with a body"),
])
def test_host_header_missing_or_twice_is_400(service, request_head, why):
    data = raw_request(service.port, request_head)
    assert data.startswith(b"HTTP/1.1 400"), (why, data[:200])
    # Nothing ran: a scan would have been started by the last one.
    assert service.get("/api/scan/status").json()["isScanning"] is False
    # HTTP/1.0 may leave the Host out.
    assert raw_request(service.port, b"GET /api/status HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 200")


def test_many_concurrent_clients(service):
    errors = []

    def worker():
        try:
            with requests.Session() as s:
                for _ in range(20):
                    r = s.get(service.url + "/api/status", timeout=10)
                    if r.content != STATUS_BODY:
                        errors.append(r.content)
        except Exception as e:  # noqa: BLE001 - collected and asserted below
            errors.append(repr(e))

    threads = [threading.Thread(target=worker) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# Body rules, exercised on a route that reads a JSON body. Nothing runs for a rejected body.
BODY_ROUTE = "/api/diagnostics/ping"


def test_body_rules(service):
    url = service.url + BODY_ROUTE
    s = service.session
    r = s.post(url, data=b"{}", timeout=5)  # no content type
    assert r.status_code == 415
    assert r.text.startswith("Expected request with `Content-Type: application/json`")
    assert r.headers["content-type"] == "text/plain; charset=utf-8"
    r = s.post(url, data=b"{not json", headers={"Content-Type": "application/json"}, timeout=5)
    assert r.status_code == 400 and r.text.startswith("Failed to parse the request body as JSON")
    r = s.post(url, data=b"{}", headers={"Content-Type": "application/json"}, timeout=5)
    assert r.status_code == 422 and r.text.startswith("Failed to deserialize the JSON body into the target type")
    r = s.post(url, data=b'{"host":1}', headers={"Content-Type": "application/problem+json; charset=utf-8"},
               timeout=5)
    assert r.status_code == 422
    big = b'{"host":"' + b"a" * (2 * 1024 * 1024 + 10) + b'"}'
    r = s.post(url, data=big, headers={"Content-Type": "application/json"}, timeout=10)
    assert r.status_code == 413 and r.text.startswith("Failed to buffer the request body")
    # The service is fine afterwards.
    assert service.get("/api/status").status_code == 200


def test_invalid_numeric_path_parameter(service):
    r = service.post("/api/alerts/abc/read")
    assert r.status_code == 400 and r.text.startswith("Invalid URL")


def test_status_does_not_touch_database(service):
    # Remove the database file from under the service: liveness still answers.
    service.db_path.unlink()
    assert service.get("/api/status").content == STATUS_BODY


# Connection handling: what the client is asked for, what it can read, and the caps.
LIMIT = 2 * 1024 * 1024
MAX_CONNECTIONS = 256
BODY_BUDGET = 32 * 1024 * 1024


def read_answer(s, limit=10):
    """Reads answers off `s` until the server closes (or `limit` seconds pass); the bytes."""
    s.settimeout(limit)
    data = b""
    try:
        while True:
            c = s.recv(65536)
            if not c:
                break
            data += c
    except socket.timeout:
        pass
    return data


def wait_head(s, limit=10):
    """The first status line and headers that arrive on `s`."""
    s.settimeout(limit)
    data = b""
    while b"\r\n\r\n" not in data:
        c = s.recv(4096)
        if not c:
            break
        data += c
    return data


def nothing_within(s, seconds):
    s.settimeout(seconds)
    try:
        s.recv(1)
        return False
    except socket.timeout:
        return True


@pytest.mark.parametrize("host,length,first", [
    ("127.0.0.1", 2, b"HTTP/1.1 100 Continue"),
    ("127.0.0.1", LIMIT + 1, b"HTTP/1.1 413"),
    ("attacker.example", 2, b"HTTP/1.1 403"),
])
def test_continue_only_after_the_host_and_size_checks(service, host, length, first):
    accepted = first.endswith(b"Continue")
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as s:
        s.sendall(f"POST {BODY_ROUTE} HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
                  f"Content-Length: {length}\r\nExpect: 100-continue\r\n".encode() +
                  (b"Connection: close\r\n" if accepted else b"") + b"\r\n")
        head = wait_head(s)
        assert head.startswith(first), head
        if accepted:
            s.sendall(b"{}")
            assert read_answer(s).startswith(b"HTTP/1.1 422")
        else:
            # Refused without the body: the connection ends after the answer.
            assert b"connection: close" in head.lower()
            rest = read_answer(s)
            assert b"100 Continue" not in rest


def _chunked(total):
    piece = b"a" * 65536
    out = b""
    while len(out) < total:
        out += b"10000\r\n" + piece + b"\r\n"
    return out + b"0\r\n\r\n"


@pytest.mark.parametrize("framing", ["content-length", "chunked"])
def test_413_is_readable_while_the_client_still_sends(service, framing):
    body = b"a" * (3 * 1024 * 1024)
    if framing == "chunked":
        head, payload = b"Transfer-Encoding: chunked\r\n", _chunked(len(body))
    else:
        head, payload = f"Content-Length: {len(body)}\r\n".encode(), body
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as s:
        req = (f"POST {BODY_ROUTE} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n".encode() +
               head + b"\r\n")
        # The whole body goes out at once, as a client that does not wait for an
        # answer sends it. Closing with it unread would reset the connection, and
        # a client whose system drops what it has not read on a reset (Windows)
        # would lose the answer: the service takes the rest in before it closes.
        failures = []
        sender = threading.Thread(target=lambda: _send(s, req + payload, failures))
        sender.start()
        data = read_answer(s)
        sender.join()
        # The service is still taking what comes: no reset so far.
        _send(s, b"\r\n", failures)
        failures += [os.strerror(e) for e in [s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)] if e]
    assert data.startswith(b"HTTP/1.1 413"), data[:200]
    assert b"Failed to buffer the request body" in data
    assert failures == []
    assert service.get("/api/status").status_code == 200


def _send(s, data, failures):
    try:
        s.sendall(data)
    except OSError as e:
        failures.append(repr(e))


def _declare_bodies(port, count, length=LIMIT, source="127.0.0.1"):
    """`count` connections that each declare a `length` body and send none of it."""
    out = []
    for _ in range(count):
        h = socket.socket()
        h.bind((source, 0))
        h.settimeout(10)
        h.connect(("127.0.0.1", port))
        h.sendall(f"POST {BODY_ROUTE} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  f"Content-Length: {length}\r\n\r\n".encode())
        out.append(h)
    return out


def _answers(socks, limit):
    """The first bytes each socket receives before it closes (all read at once, within `limit` s)."""
    results = [None] * len(socks)

    def read(i, s):
        results[i] = read_answer(s, limit)

    threads = [threading.Thread(target=read, args=(i, s)) for i, s in enumerate(socks)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def _timed_status(port, limit=1.0):
    t0 = time.monotonic()
    r = requests.get(f"http://127.0.0.1:{port}/api/status", timeout=5)
    return r.status_code, time.monotonic() - t0


@pytest.mark.parametrize("count", [20, 84])
def test_declared_bodies_never_sent_hold_nothing_others_need(service, count):
    # Room for a body is taken as it arrives, so bodies that never come hold none:
    # others' requests, bodies included, are served at once.
    holders = _declare_bodies(service.port, count)
    try:
        for _ in range(3):
            status, took = _timed_status(service.port)
            assert status == 200 and took < 1.0, took
        t0 = time.monotonic()
        r = requests.post(service.url + BODY_ROUTE, data=b"{}", headers={"Content-Type": "application/json"},
                          timeout=5)
        assert r.status_code == 422 and time.monotonic() - t0 < 1.0
        # Every one of them is answered: 408 when its body deadline passes, or 503
        # when it gave way to a newer connection of its address (past the per-address cap).
        answers = _answers(holders, 20)
        for a in answers:
            assert a.startswith(b"HTTP/1.1 408") or a.startswith(b"HTTP/1.1 503"), a[:100]
        busy = [a for a in answers if a.startswith(b"HTTP/1.1 503")]
        assert all(b"retry-after: 1" in a.lower() for a in busy)
        # Past the per-address cap (64) the oldest gave way; below it, none.
        assert len(busy) >= count - 64 if count > 64 else not busy, len(busy)
    finally:
        for h in holders:
            h.close()


def _dribble(port, count, stop, socks, answers):
    """`count` connections that each send a byte of a never-ending header every 0.2 s,
    until their answer comes (kept in `answers`) or `stop` is set."""
    for _ in range(count):
        s = socket.socket()
        s.settimeout(20)
        s.connect(("127.0.0.1", port))
        s.sendall(b"G")
        socks.append(s)
    line = b"ET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100
    i = 0
    while not stop.is_set():
        live = [s for s in socks if s not in answers]
        readable, _, _ = select.select(live, [], [], 0) if live else ([], [], [])
        for s in readable:
            answers[s] = read_answer(s, 5)
        for s in live:
            if s not in answers:
                s.send(line[i % len(line):i % len(line) + 1])
        i += 1
        stop.wait(0.2)


def test_status_fast_while_400_clients_dribble(service):
    stop = threading.Event()
    socks, answers = [], {}
    t = threading.Thread(target=_dribble, args=(service.port, 400, stop, socks, answers))
    t.start()
    try:
        while len(socks) < 400 and t.is_alive():
            time.sleep(0.05)
        # For a few seconds under the load, every status request answers at once.
        worst = 0
        t_end = time.monotonic() + 4
        while time.monotonic() < t_end:
            status, took = _timed_status(service.port)
            assert status == 200
            worst = max(worst, took)
        assert worst < 1.0, worst
    finally:
        stop.set()
        t.join()
    # Every dribbler got an answer: 503 when it gave way, else 408 at the header deadline.
    rest = [s for s in socks if s not in answers]
    for s, a in zip(rest, _answers(rest, 20)):
        answers[s] = a
    for s in socks:
        s.close()
    assert len(answers) == 400
    for a in answers.values():
        assert a.startswith(b"HTTP/1.1 503") or a.startswith(b"HTTP/1.1 408"), a[:100]


def test_connection_past_the_caps_takes_the_slowest_ones_place(service):
    holders = []
    try:
        # Half headers from many addresses fill the global cap.
        for i in range(MAX_CONNECTIONS):
            h = socket.socket()
            h.bind((f"127.0.1.{i % 200 + 1}", 0))
            h.settimeout(10)
            h.connect(("127.0.0.1", service.port))
            h.sendall(b"GET /api/status HTTP/1.1\r\nHost: loc")  # half a header, then silence
            holders.append(h)
        # A new one is served at once; the oldest holder gave way and was told so.
        t0 = time.monotonic()
        assert service.get("/api/status", timeout=5).status_code == 200
        assert time.monotonic() - t0 < 1.0
        first = read_answer(holders[0], 5)
        assert first.startswith(b"HTTP/1.1 503") and b"retry-after: 1" in first.lower(), first[:200]
        # The one after it still waits for its header.
        assert nothing_within(holders[1], 0.5)
    finally:
        for h in holders:
            h.close()
    assert service.get("/api/status").status_code == 200
