"""Fixtures for tests against the simulated LAN of lab.py (run as root)."""
import os
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import lab as lab_module  # noqa: E402
from lab import Lab, standard_lab  # noqa: E402

# Where a failing lab test leaves its evidence: beside the build it tested.
EVIDENCE_DIR = Path(os.environ.get("TARVO_LAB_EVIDENCE",
                                   Path(__file__).resolve().parents[2] / "build" / "lab-failures"))


def pytest_collection_modifyitems(config, items):
    if os.geteuid() != 0:
        skip = pytest.mark.skip(reason="the lab needs root (network namespaces)")
        for item in items:
            item.add_marker(skip)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failure in any phase keeps the service logs, the daemons' logs and the
    capture of the discovery exchange of every lab open at that moment (a lab of a
    module fixture is still open at the call's report), so a failure seen once
    can be read afterwards."""
    outcome = yield
    report = outcome.get_result()
    if not report.failed or not lab_module.OPEN_LABS:
        return
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid)[-120:]
    dest = EVIDENCE_DIR / f"{time.strftime('%Y%m%dT%H%M%S')}-{report.when}-{name}"
    for i, open_lab in enumerate(list(lab_module.OPEN_LABS)):
        try:
            open_lab.save_evidence(dest / f"lab{i}-{open_lab.prefix}")
        except Exception as e:  # the failure itself matters more than its evidence
            print(f"lab evidence not saved: {e}", file=sys.stderr)
    report.sections.append(("lab evidence", str(dest)))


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
