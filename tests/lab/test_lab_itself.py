"""The lab leaves nothing behind, also when building it fails half-way."""
import os
import subprocess
from pathlib import Path

import pytest

from lab import ETC_NETNS, MACS, Lab


def netns_names():
    return set(subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split())


def leftovers(prefix, pids):
    names = {n for n in netns_names() if n.startswith(prefix)}
    dirs = [p for p in ETC_NETNS.glob(f"{prefix}*")] if ETC_NETNS.exists() else []
    alive = [p for p in pids if Path(f"/proc/{p}").exists()]
    return names, dirs, alive


def test_teardown_after_a_failed_start_removes_everything():
    pids = []
    with pytest.raises(RuntimeError):
        with Lab() as lab:
            prefix = lab.prefix
            gw = lab.add_gateway()
            lab.add_service_host()
            lab.start_dns()
            pids += [d.proc.pid for d in gw.daemons]
            # No link of the lab sits in the machine's own namespace.
            own = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
            assert "p-gw" not in own and "br0" not in own
            assert gw.run("sysctl", "-n", "net.ipv4.ip_forward", capture=True).strip() == "0"
            bad = lab.add_host("bad", 9, MACS["unknown"])
            bad.spawn("broken", ["sh", "-c", "exit 3"], ready=lambda: False)
    assert leftovers(prefix, pids) == (set(), [], [])
    assert not os.path.exists(lab.root)


def test_daemons_answer_inside_and_not_outside(lab):
    h = lab.add_host("web", 10, MACS["unknown"])
    h.nginx()
    out = h.run("curl", "-s", "-i", "--max-time", "3", f"http://{h.ip}/", capture=True)
    assert "Server: nginx" in out
    # None of the lab's addresses or links is in the machine's own namespace.
    own = subprocess.run(["ip", "-o", "addr"], capture_output=True, text=True).stdout
    assert lab.subnet + "." not in own
