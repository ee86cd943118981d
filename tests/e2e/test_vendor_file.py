"""The maker tables from the command line: --vendor-file, --vendor-table, and stored
devices named again at start-up. Nothing here scans: the start-up lookup reads the
database only."""
import re
import subprocess

import pytest

import storage_db
from conftest import BINARY, WINE_COMMAND, wait_for

RELOOKUP_RE = re.compile(r"INFO tarvo_service: Stored devices without a vendor looked up again: (\d+) of (\d+) named")


def run_cli(args, timeout=20):
    return subprocess.run(WINE_COMMAND + [str(BINARY)] + args, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("what", ["missing", "directory"])
def test_unreadable_vendor_file_is_a_usage_error(workdir, what):
    path = workdir / "nope.tsv" if what == "missing" else workdir
    r = run_cli(["--vendor-file", str(path), "-d", str(workdir / "t.db"), "-p", "0"])
    assert r.returncode == 2, r.stderr
    assert "--vendor-file" in r.stderr and str(path) in r.stderr
    assert "Run 'tarvo-service --help' for the options." in r.stderr
    assert not (workdir / "t.db").exists()


@pytest.mark.parametrize("args", [["--vendor-table", "everything"], ["--vendor-table"], ["--vendor-file"]])
def test_vendor_option_values_are_checked(workdir, args):
    r = run_cli(args + ["-d", str(workdir / "t.db")])
    assert r.returncode == 2, r.stderr


def test_help_names_the_vendor_options():
    out = run_cli(["--help"]).stdout
    for text in ("--vendor-file", "PATH", "PREFIX<TAB>Vendor", "--vendor-table", "registry", "fixed"):
        assert text in out, text


def stored(svc):
    return {d["id"]: d for d in svc.get("/api/devices").json()["devices"]}


def test_vendor_file_names_stored_devices_at_start_up(start_service, workdir):
    vendors = workdir / "vendors.tsv"
    vendors.write_bytes(
        b"# the lab's own devices\n"
        b"AA:BB:CC\tAcme Plugs\tsmart home\n"
        b"AABBCD1\tAcme Cameras\n"
        b"not a prefix\tBroken\n"
        b"AABBCE\n"
        b"\n"
        b"AA-BB-CF\tAcme Printers\tprinter\r\n")
    first = start_service()
    first.stop()
    rows = [
        # id, mac, vendor, type
        ("plug", "aa:bb:cc:00:00:01", None, "unknown"),
        ("cam", "aa:bb:cd:10:00:02", None, "unknown"),
        ("printer", "aa:bb:cf:00:00:03", None, "camera"),       # a type someone chose stays
        ("named", "aa:bb:cc:00:00:04", "Kept Vendor", "tv"),   # has a vendor: untouched
        ("espressif", "24:6f:28:00:00:05", None, "unknown"),   # the registry, no file needed
        ("private", "02:11:22:00:00:06", None, "unknown"),     # no maker for a random address
    ]
    for id_, mac, vendor, type_ in rows:
        storage_db.insert_device(first, id=id_, mac=mac, vendor=vendor, device_type=type_,
                                 is_blocked=1 if id_ == "cam" else 0)
    storage_db.execute(first, "INSERT INTO device_custom_names (device_id, custom_name, icon, notes, updated_at) "
                              "VALUES ('plug', 'Kettle', 'kettle', 'kitchen', '2025-01-01T00:00:00+00:00')")

    svc = start_service(db=first.db_path, args=["--vendor-file", str(vendors)])
    log = svc.log()
    # One WARN per malformed line, naming the file and the line.
    warns = [l for l in log.splitlines() if " WARN " in l]
    assert len(warns) == 2, log
    assert any(str(vendors) in w and "line 4" in w for w in warns), warns
    assert any(str(vendors) in w and "line 5" in w for w in warns), warns
    assert wait_for(lambda: RELOOKUP_RE.search(svc.log()), 10), svc.log()
    assert RELOOKUP_RE.search(svc.log()).groups() == ("4", "5")
    assert len(RELOOKUP_RE.findall(svc.log())) == 1

    d = stored(svc)
    assert (d["plug"]["vendor"], d["plug"]["deviceType"]) == ("Acme Plugs", "iot")
    assert (d["cam"]["vendor"], d["cam"]["deviceType"], d["cam"]["isBlocked"]) == ("Acme Cameras", "unknown", True)
    assert (d["printer"]["vendor"], d["printer"]["deviceType"]) == ("Acme Printers", "camera")
    assert (d["named"]["vendor"], d["named"]["deviceType"]) == ("Kept Vendor", "tv")
    assert (d["espressif"]["vendor"], d["espressif"]["deviceType"]) == ("Espressif", "iot")
    assert d["private"]["vendor"] is None
    assert storage_db.execute(svc, "SELECT custom_name, icon, notes FROM device_custom_names") == [
        ("Kettle", "kettle", "kitchen")]
    # The label table and the first names stay what they were.
    assert storage_db.execute(svc, "SELECT name FROM devices WHERE id = 'plug'") == [(None,)]


def test_fixed_table_only_leaves_registry_prefixes_unnamed(start_service):
    first = start_service()
    first.stop()
    storage_db.insert_device(first, id="espressif", mac="24:6f:28:00:00:05")
    storage_db.insert_device(first, id="ubnt", mac="f0:9f:c2:00:00:01")
    svc = start_service(db=first.db_path, args=["--vendor-table", "fixed"])
    assert wait_for(lambda: RELOOKUP_RE.search(svc.log()), 10), svc.log()
    assert RELOOKUP_RE.search(svc.log()).groups() == ("1", "2")
    d = stored(svc)
    assert d["espressif"]["vendor"] is None
    assert (d["ubnt"]["vendor"], d["ubnt"]["deviceType"]) == ("Ubiquiti", "router")

