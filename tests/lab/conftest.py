"""Fixtures for tests against the simulated LAN of lab.py (run as root)."""
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from lab import Lab, standard_lab  # noqa: E402


def pytest_collection_modifyitems(config, items):
    if os.geteuid() != 0:
        skip = pytest.mark.skip(reason="the lab needs root (network namespaces)")
        for item in items:
            item.add_marker(skip)


@pytest.fixture
def lab():
    """An empty lab: add hosts and daemons, it is torn down after the test."""
    with Lab() as lab:
        yield lab


@pytest.fixture(scope="module")
def std_lab():
    """The standard LAN (gateway, Apple, HP printer, Ubiquiti, file server,
    service host), shared by the tests of one module."""
    with Lab() as lab:
        hosts = standard_lab(lab)
        yield lab, hosts


@pytest.fixture
def workdir():
    d = tempfile.mkdtemp(prefix="tarvo-lab-")
    yield Path(d)
    shutil.rmtree(d, ignore_errors=True)
