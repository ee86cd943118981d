"""The HTTP frame of the real binary: statuses, frame texts, CORS, HEAD, keep-alive, limits."""
import os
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


def test_slow_client_dropped_while_others_served(service):
    slow = socket.create_connection(("127.0.0.1", service.port), timeout=30)
    slow.sendall(b"GET /api/status HTTP/1.1\r\nHost: loc")  # half a header, then silence
    t0 = time.time()
    # Others are served meanwhile.
    for _ in range(5):
        assert service.get("/api/status", timeout=5).status_code == 200
    # The server drops the silent client after its read timeout.
    assert slow.recv(100) == b""
    elapsed = time.time() - t0
    assert 5 < elapsed < 25, elapsed
    slow.close()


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


def test_bodies_past_the_budget_wait_for_room(service):
    # Bodies of the full size, each declared and begun, hold the whole budget (the
    # 100 Continue each one waits for says its room was given).
    holders = []
    try:
        for _ in range(BODY_BUDGET // LIMIT):
            h = socket.create_connection(("127.0.0.1", service.port), timeout=10)
            h.sendall(f"POST {BODY_ROUTE} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      f"Content-Length: {LIMIT}\r\nExpect: 100-continue\r\n\r\n".encode())
            holders.append(h)
            assert wait_head(h).startswith(b"HTTP/1.1 100 Continue")
            h.sendall(b"{")
        # A status request needs no body room and is answered meanwhile.
        assert service.get("/api/status", timeout=5).status_code == 200
        with socket.create_connection(("127.0.0.1", service.port), timeout=10) as s:
            s.sendall(f"POST {BODY_ROUTE} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      f"Content-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n".encode())
            # No room: the client is not asked for its body yet.
            assert nothing_within(s, 1.0)
            holders.pop().close()
            assert wait_head(s).startswith(b"HTTP/1.1 100 Continue")
            s.sendall(b"{}")
            assert read_answer(s).startswith(b"HTTP/1.1 422")
    finally:
        for h in holders:
            h.close()


def test_connections_past_the_cap_wait_their_turn(service):
    holders = []
    try:
        for _ in range(MAX_CONNECTIONS):
            h = socket.create_connection(("127.0.0.1", service.port), timeout=10)
            h.sendall(b"GET /api/status HTTP/1.1\r\nHost: loc")  # half a header, then silence
            holders.append(h)
        with socket.create_connection(("127.0.0.1", service.port), timeout=10) as s:
            s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert nothing_within(s, 1.0)
            holders.pop().close()
            assert wait_head(s).startswith(b"HTTP/1.1 200")
    finally:
        for h in holders:
            h.close()
    assert service.get("/api/status").status_code == 200
