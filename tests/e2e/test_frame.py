"""The HTTP frame of the real binary: statuses, frame texts, CORS, HEAD, keep-alive, limits."""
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
    assert data.startswith(b"HTTP/1.1 431") or data == b""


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
