"""Fixtures for the release package: the built .deb, unpacked once into a
throwaway directory, and the e2e harness that starts a service binary.

The tests run inside a private network namespace (scripts/package.sh wraps them
in `unshare -rn`), because the unpacked binary is started for real.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
UNIT = "usr/lib/systemd/user/tarvo-service.service"


def _load_e2e_harness():
    # Imported under its own name: this directory has a conftest of its own.
    spec = importlib.util.spec_from_file_location("e2e_harness", ROOT / "tests" / "e2e" / "conftest.py")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


harness = _load_e2e_harness()


@pytest.fixture(scope="session", autouse=True)
def netns_guard():
    if not harness._in_private_netns():
        pytest.exit("package tests must run in a private network namespace (unshare -rn)", returncode=3)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text).group(1)


@pytest.fixture(scope="session")
def deb():
    given = os.environ.get("TARVO_DEB")
    if given:
        return Path(given)
    path = ROOT / "build" / f"tarvo-service_{project_version()}_{arch()}.deb"
    if not path.exists():
        pytest.fail(f"{path} is missing: run scripts/package.sh (it runs cpack first)")
    return path


def arch():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.fixture(scope="session")
def unpacked(deb):
    """The package's files under a throwaway root (dpkg -x: no maintainer scripts, no database)."""
    d = Path(tempfile.mkdtemp(prefix="tarvo-deb-"))
    subprocess.run(["dpkg", "-x", str(deb), str(d)], check=True)
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def installed_binary(unpacked, monkeypatch):
    """Points the e2e harness's Service at the unpacked /usr/bin/tarvo-service."""
    path = unpacked / "usr" / "bin" / "tarvo-service"
    monkeypatch.setattr(harness, "BINARY", path)
    return path


def read_unit(text):
    """Section -> key -> list of values, the way systemd reads a unit (no drop-ins)."""
    sections, current = {}, None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
            continue
        key, _, value = line.partition("=")
        current.setdefault(key.strip(), []).append(value.strip())
    return sections


# The e2e start/stop fixtures, so the smoke test starts the unpacked binary the
# way every e2e test starts the built one.
workdir = harness.workdir
start_service = harness.start_service
