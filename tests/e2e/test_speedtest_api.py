"""Speed test against a local fake of the speed-test service: what is requested,
how the figures follow from what arrived, failures as zeros, and the history."""
import sqlite3
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import WINE, wait_for

sys.path.insert(0, str(Path(__file__).parent / "fakes"))
from speedtest_fake import FakeSpeedServer, SilentServer  # noqa: E402

FIELDS = ["download", "upload", "ping", "jitter", "server", "timestamp"]
TRACE = ("GET", "/cdn-cgi/trace")


def run_test(start_service, fake_url):
    svc = start_service(env={"TARVO_SPEEDTEST_URL": fake_url})
    r = svc.post("/api/speedtest", timeout=120)
    assert r.status_code == 200
    body = r.json()
    assert list(body) == FIELDS
    return svc, body


def history(svc):
    r = svc.get("/api/speedtest/history")
    assert r.status_code == 200
    assert list(r.json()) == ["results"]
    return r.json()["results"]


def test_requests_follow_the_measurement_order(start_service):
    # The probe body is held back until the client leaves, so a client that
    # waited for it would be seen.
    with FakeSpeedServer(hold_trace_body=5) as fake:
        svc, body = run_test(start_service, fake.url + "/")
        reqs = fake.requests

    assert [(q["method"], q["path"]) for q in reqs] == [TRACE, ("GET", "/__down"), ("POST", "/__up")] + [TRACE] * 5
    down, up = reqs[1], reqs[2]
    assert down["query"] == {"bytes": ["10000000"]}
    assert down["bytes_sent"] == 10_000_000
    assert up["headers"].get("content-length") == "1000000"
    assert up["body_len"] == 1_000_000 and up["body_all_zero"]
    assert "expect" not in up["headers"]
    assert all(q["left_before_body"] for q in reqs if q["path"] == "/cdn-cgi/trace")
    # A fresh client per measurement: no connection is reused.
    assert len({q["peer"] for q in reqs}) == len(reqs), "\n".join(f'{q["path"]} {q["peer"][1]} {q["t_start"]:.3f} {q.get("t_end", 0):.3f}' for q in reqs)
    # The pause between probes comes after each one.
    probe_starts = [q["t_start"] for q in reqs[3:]]
    assert all(b - a >= 0.1 for a, b in zip(probe_starts, probe_starts[1:]))

    assert body["server"] == "Cloudflare"
    assert body["ping"] > 0 and body["download"] > 0 and body["upload"] > 0
    assert body["jitter"] >= 0
    assert history(svc) == [body]


def test_download_rate_uses_bytes_that_arrived(start_service):
    # Half of what was asked, paced at 10 MB/s, so the transfer takes about 0.5 s.
    with FakeSpeedServer(half_bytes=True, down_rate=10_000_000) as fake:
        _, body = run_test(start_service, fake.url)
        down = [q for q in fake.requests if q["path"] == "/__down"][0]
    assert down["bytes_sent"] == 5_000_000
    served_mbps = 5_000_000 * 8 / (down["t_body_end"] - down["t_start"]) / 1e6
    # Counting the 10,000,000 bytes asked for would double the figure.
    assert 0.3 * served_mbps < body["download"] <= 1.2 * served_mbps


@pytest.mark.parametrize("plan, low, high", [
    # ping, then the five probes: a number delays the answer, "drop" hangs up without one
    pytest.param([0, "drop", "drop", 0, "drop", "drop"], 0.0, 0.0, id="one-sample-gives-zero"),
    # Two samples about 400 ms apart; counting the failures as 0 ms would halve it.
    pytest.param([0, "drop", 0.4, "drop", 0, "drop"], 300.0, 800.0, id="failures-are-not-samples"),
    # Up, down, up, down: signed differences would cancel out.
    pytest.param([0, 0.4, 0, 0.4, 0, 0.4], 300.0, 800.0, id="absolute-differences"),
])
def test_jitter_from_successful_probes(start_service, plan, low, high):
    with FakeSpeedServer(trace_plan=plan) as fake:
        _, body = run_test(start_service, fake.url)
        probes = [q for q in fake.requests if q["path"] == "/cdn-cgi/trace"]
    assert len(probes) == 6
    assert body["ping"] > 0
    assert low <= body["jitter"] <= high


def test_unreachable_service_gives_zeros_and_is_still_stored(start_service):
    # The default test environment points the base address at a dead local port.
    svc = start_service()
    r = svc.post("/api/speedtest", timeout=120)
    assert r.status_code == 200
    body = r.json()
    assert list(body) == FIELDS
    assert (body["download"], body["upload"], body["ping"], body["jitter"]) == (0, 0, 0, 0)
    assert body["server"] == "Cloudflare"
    assert body["timestamp"].endswith("+00:00")
    assert history(svc) == [body]
    with sqlite3.connect(svc.db_path) as c:
        rows = c.execute("SELECT download, upload, ping, jitter, server, timestamp FROM speedtests").fetchall()
    assert rows == [(0.0, 0.0, 0.0, 0.0, "Cloudflare", body["timestamp"])]


def test_history_is_the_ten_newest_newest_first(service):
    assert history(service) == []
    with sqlite3.connect(service.db_path) as c:
        for i in range(1, 13):
            # Timestamps run backwards so an order by time would show up.
            c.execute("INSERT INTO speedtests (download, upload, ping, jitter, server, timestamp) "
                      "VALUES (?1, ?2, 1.5, 0.25, 'Cloudflare', ?3)",
                      (float(i), i * 0.5, f"2025-01-{31 - i:02d}T00:00:00+00:00"))
    got = history(service)
    assert [r["download"] for r in got] == [float(i) for i in range(12, 2, -1)]
    assert got[0] == {"download": 12.0, "upload": 6.0, "ping": 1.5, "jitter": 0.25, "server": "Cloudflare",
                      "timestamp": "2025-01-19T00:00:00+00:00"}
    assert all(list(r) == FIELDS for r in got)


def test_a_server_that_never_answers_ends_in_failure_within_the_limits(start_service):
    # Probe, download and upload limits of 0.5, 1 and 1 s: ping, download and upload
    # each wait out their own; the ping probe timed out, so no jitter probe is sent.
    limits = (500, 1000, 1000)
    with SilentServer() as silent:
        svc = start_service(env={"TARVO_SPEEDTEST_URL": silent.url,
                                 "TARVO_SPEEDTEST_LIMITS_MS": ",".join(map(str, limits))})
        answers = []

        def one():
            t0 = time.monotonic()
            r = svc.post("/api/speedtest", timeout=120)
            answers.append((time.monotonic() - t0, r.status_code, r.json()))

        # Two tests at once, as a double click would start them.
        runs = [threading.Thread(target=one) for _ in range(2)]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        shortest = sum(limits) / 1000
        for took, status, body in answers:
            assert status == 200
            assert (body["download"], body["upload"], body["ping"], body["jitter"]) == (0, 0, 0, 0)
            # Every transfer waited out its limit, and no longer than a few seconds past them all.
            assert shortest <= took < shortest + 30, took
        # Each transfer had its own connection, and every one was closed by the
        # service when its limit passed: nothing is left holding a socket. Wine's
        # WinHTTP keeps the socket of a request whose handle was closed while it
        # waited (seen open 100 s on); Windows ends the request on that close.
        conns = silent.connections()
        assert len(conns) == 2 * 3 and all(x["received"] > 0 for x in conns), conns
        if not WINE:
            assert wait_for(lambda: all(x["closed"] for x in silent.connections()), 10), silent.connections()
        # The service goes on serving.
        assert svc.get("/api/status").status_code == 200


def test_a_silent_server_gets_an_answer_within_40_s_with_the_default_limits(start_service):
    # Today's defaults: each transfer gives up after 10 s without a byte, and the
    # jitter probes are not sent once the ping probe has timed out.
    with SilentServer() as silent:
        svc = start_service(env={"TARVO_SPEEDTEST_URL": silent.url})
        t0 = time.monotonic()
        r = svc.post("/api/speedtest", timeout=120)
        took = time.monotonic() - t0
        assert r.status_code == 200
        body = r.json()
        assert (body["download"], body["upload"], body["ping"], body["jitter"]) == (0, 0, 0, 0)
        assert 29 <= took < 40, took
        assert len(silent.connections()) == 3, silent.connections()
    assert history(svc) == [body]


def test_a_download_that_stops_moving_ends_at_the_stall_time(start_service):
    # 1 s stall time, a 60 s download limit: the body stops after 1 MB.
    with FakeSpeedServer(down_stall_after=1_000_000) as fake:
        svc = start_service(env={"TARVO_SPEEDTEST_URL": fake.url, "TARVO_SPEEDTEST_LIMITS_MS": "5000,60000,60000,1000"})
        t0 = time.monotonic()
        r = svc.post("/api/speedtest", timeout=120)
        took = time.monotonic() - t0
        down = [q for q in fake.requests if q["path"] == "/__down"][0]
        paths = [q["path"] for q in fake.requests]
    body = r.json()
    assert r.status_code == 200 and body["download"] == 0
    # The other figures are measured as usual: a stalled download is one failed figure.
    assert body["ping"] > 0 and body["upload"] > 0
    assert paths == ["/cdn-cgi/trace", "/__down", "/__up"] + ["/cdn-cgi/trace"] * 5
    left = down["t_client_left"] - down["t_stalled"]
    assert 0.9 <= left < 5, left
    assert took < 20, took


def test_a_slow_download_that_keeps_moving_is_not_cut(start_service):
    # 5 MB at 2 MB/s takes 2.5 s, past the 1 s stall time, with bytes all along.
    with FakeSpeedServer(half_bytes=True, down_rate=2_000_000) as fake:
        svc = start_service(env={"TARVO_SPEEDTEST_URL": fake.url, "TARVO_SPEEDTEST_LIMITS_MS": "5000,60000,60000,1000"})
        r = svc.post("/api/speedtest", timeout=120)
        down = [q for q in fake.requests if q["path"] == "/__down"][0]
    body = r.json()
    assert down["bytes_sent"] == 5_000_000 and down["t_body_end"] - down["t_start"] > 2
    assert 8 < body["download"] < 24, body
