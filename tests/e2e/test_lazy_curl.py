"""libcurl is opened by the first transfer, not at start-up: the process has it
mapped only once a speed test or cloud call has run, and when it cannot be
opened those calls fail as any failed transfer does while the service runs on."""
import sys
from pathlib import Path

import pytest

from conftest import linux_only

pytestmark = linux_only("libcurl is the Linux program's HTTP client (Windows uses WinHTTP)")

sys.path.insert(0, str(Path(__file__).resolve().parent / "fakes"))
from cloud_fake import CloudFake  # noqa: E402
from speedtest_fake import FakeSpeedServer  # noqa: E402

EMAIL, PASSWORD = "owner@example.com", "correct horse battery staple"
NO_PROXY = {"no_proxy": "*", "NO_PROXY": "*", "http_proxy": "", "HTTP_PROXY": "", "https_proxy": "",
            "HTTPS_PROXY": "", "all_proxy": "", "ALL_PROXY": ""}
FIGURES = ("download", "upload", "ping", "jitter")


@pytest.fixture
def fakes():
    cloud = CloudFake().start()
    cloud.add_account(EMAIL, PASSWORD)
    with FakeSpeedServer() as speed:
        yield {"TARVO_CLOUD_URL": cloud.url, "TARVO_SPEEDTEST_URL": speed.url, **NO_PROXY}, cloud, speed
    cloud.stop()


def libcurl_mapped(svc):
    return "libcurl" in Path(f"/proc/{svc.proc.pid}/maps").read_text()


def speed_test(svc):
    r = svc.post("/api/speedtest", timeout=120)
    assert r.status_code == 200
    return r.json()


def login(svc):
    return svc.post("/api/cloud/login", json={"email": EMAIL, "password": PASSWORD})


@pytest.mark.parametrize("first", ["speedtest", "cloud"])
def test_first_transfer_opens_libcurl_and_works(start_service, fakes, first):
    env, cloud, speed = fakes
    svc = start_service(env=env)
    # Requests that make no transfer leave it unloaded.
    assert svc.get("/api/status").status_code == 200
    assert svc.get("/api/cloud/status").status_code == 200
    assert not libcurl_mapped(svc)

    if first == "speedtest":
        body = speed_test(svc)
        assert all(body[k] > 0 for k in ("download", "upload", "ping")), body
        assert speed.requests
    else:
        r = login(svc)
        assert r.status_code == 200, svc.log()
        assert [c["path"] for c in cloud.calls()][:1] == ["/auth/login"]
    assert libcurl_mapped(svc)
    # Loaded once, and the other user of it works from that same load.
    if first == "speedtest":
        assert login(svc).status_code == 200
    else:
        assert speed_test(svc)["download"] > 0


def test_unloadable_libcurl_fails_transfers_not_the_service(start_service, fakes, workdir):
    env, cloud, speed = fakes
    # Found before the system's copy; an empty file is not a loadable library.
    libdir = workdir / "lib"
    libdir.mkdir()
    (libdir / "libcurl.so.4").write_bytes(b"")
    svc = start_service(env={**env, "LD_LIBRARY_PATH": str(libdir)})

    body = speed_test(svc)
    assert tuple(body[k] for k in FIGURES) == (0, 0, 0, 0)
    assert body["server"] == "Cloudflare"

    r = login(svc)
    assert (r.status_code, r.content) == (401, b"")
    log = svc.log()
    assert "libcurl could not be loaded: " in log
    assert any("Cloud login failed: NetworkError(error sending request: libcurl could not be loaded: " in line
               and "libcurl.so.4" in line for line in log.splitlines()), log
    assert speed.requests == [] and cloud.calls() == []
    assert svc.get("/api/status").status_code == 200
