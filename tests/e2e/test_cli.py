"""Command line, start-up log lines and fatal start-up errors of the real binary."""
import os
import re
import socket
import subprocess

import pytest

from conftest import BINARY, WINE, WINE_COMMAND, WINE_ENV, free_port, locale_env, sanitizer_report

LINE_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tarvo_service: (.*)$")


def run_cli(args, timeout=10, **kw):
    r = subprocess.run(WINE_COMMAND + [str(BINARY)] + args, capture_output=True, text=True, timeout=timeout,
                       stdin=subprocess.DEVNULL, **kw)
    # These runs end on their own, so a sanitizer build also checks them for leaks.
    report = sanitizer_report(r.stderr)
    assert report is None, report
    return r


def test_help_lists_options_and_exits_zero():
    for flag in ("-h", "--help"):
        r = run_cli([flag])
        assert r.returncode == 0
        out = r.stdout
        assert "Tarvo Desktop Network Scanner Service" in out
        for text in ("--port", "-p", "PORT", "Port to listen on", "--database", "-d", "DATABASE",
                     "Database path", "48081", "tarvo.db"):
            assert text in out, text


@pytest.mark.parametrize("args", [
    ["--bogus"],
    ["-p"],
    ["-p", "65536"],
    ["-p", "-1"],
    ["-p", "abc"],
    ["--port", "1.5"],
    # Decimal digits only: no empty value, other bases or surrounding white space.
    ["-p", ""],
    ["--port="],
    ["-p", "0x1F90"],
    ["-p", "0o17"],
    ["-p", "0b101"],
    ["-p", " 8080"],
    ["-p", "8080 "],
    ["-p", "+80"],
    ["-p", "99999999999999999999"],
    ["extra-positional"],
    ["--version"],
    ["-d"],
    # Discovery options: decimal numbers within their bounds, flags without stray values.
    ["--scan-concurrency"],
    ["--scan-concurrency", "0"],
    ["--scan-concurrency", "65"],
    ["--scan-concurrency", ""],
    ["--scan-concurrency", "0x10"],
    ["--scan-concurrency", " 8"],
    ["--scan-concurrency", "-1"],
    ["--scan-concurrency", "1.5"],
    ["--departure-misses", "0"],
    ["--departure-misses", "1001"],
    ["--departure-misses", "three"],
    ["--departure-misses", "99999999999999999999"],
    ["--silent-hosts=maybe"],
    ["--silent-hosts", "yes-please"],
    ["--whole-subnet=maybe"],
    ["--whole-subnet", "24"],
])
def test_usage_errors_exit_two_with_usage_on_stderr(args):
    r = run_cli(args)
    assert r.returncode == 2, (args, r.stdout, r.stderr)
    assert "Usage" in r.stderr and "--port" in r.stderr
    assert r.stdout == ""


OPTIONS_LINE = "Discovery options: silent hosts {}, scan concurrency {}, departure after {} missed cycles"


@pytest.mark.parametrize("args,want", [
    ([], None),  # the defaults: nothing beyond the plain scan, and no line about it
    (["--silent-hosts"], ("on", 1, 1)),
    (["--silent-hosts=false", "--scan-concurrency", "1"], None),
    (["--scan-concurrency", "64"], ("off", 64, 1)),
    (["--scan-concurrency", "016"], ("off", 16, 1)),  # decimal, not octal
    (["--departure-misses", "3"], ("off", 1, 3)),
    (["--departure-misses=1000", "--scan-concurrency=2", "--silent-hosts"], ("on", 2, 1000)),
])
def test_discovery_options_are_read_and_reported(start_service, args, want):
    svc = start_service(args=args)
    log = svc.log()
    if want is None:
        assert "Discovery options" not in log
    else:
        assert OPTIONS_LINE.format(*want) in log, log


@pytest.mark.parametrize("args,want", [
    (["--whole-subnet"], "silent hosts off, scan concurrency 1, departure after 1 missed cycles, whole subnet on"),
    (["--silent-hosts"], "departure after 1 missed cycles, whole subnet off"),
])
def test_whole_subnet_is_reported_with_the_other_options(start_service, args, want):
    assert want in start_service(args=args).log()


def test_help_describes_discovery_options_and_defaults():
    out = run_cli(["--help"]).stdout
    for text in ("--silent-hosts", "--scan-concurrency", "--departure-misses", "neighbour table",
                 "1 to 64", "500 started per second", "1 to 1000", "--whole-subnet", "4,094 addresses"):
        assert text in out, text


def test_port_with_leading_zeros_is_decimal(start_service):
    port = free_port()
    # "0" + port would read as octal (or not at all) if the value were not decimal.
    svc = start_service(port=f"0{port}")
    assert f"Tarvo Service listening on http://127.0.0.1:{port}" in svc.log()
    with socket.create_connection(("127.0.0.1", port), timeout=2):
        pass


def test_log_lines_and_default_database_in_working_directory(workdir):
    port = free_port()
    # Started without -d: the database must appear as tarvo.db in the working directory.
    proc = subprocess.Popen(WINE_COMMAND + [str(BINARY), "-p", str(port)], cwd=workdir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={**WINE_ENV, "NO_COLOR": "1", "PATH": "/usr/bin:/bin",
                                                         "TARVO_CLOUD_URL": "http://127.0.0.1:9",
                                                         "TARVO_SPEEDTEST_URL": "http://127.0.0.1:9",
                                                         "XDG_CONFIG_HOME": str(workdir / "cfg")})
    try:
        lines = [proc.stdout.readline().decode().rstrip("\n") for _ in range(2)]
        m0, m1 = LINE_RE.match(lines[0]), LINE_RE.match(lines[1])
        assert m0 and m0.group(1) == f"Starting Tarvo Service on port {port}", lines
        assert m1 and m1.group(1) == f"Tarvo Service listening on http://127.0.0.1:{port}", lines
        assert (workdir / "tarvo.db").exists()
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            pass
    finally:
        proc.kill()
        proc.wait()


def test_colours_unless_no_color(start_service):
    coloured = start_service(env={"NO_COLOR": ""})
    assert "\x1b[" in coloured.log()
    plain = start_service()
    assert "\x1b[" not in plain.log()


def test_port_zero_gets_ephemeral_port_while_log_says_zero(start_service):
    svc = start_service(port=0)
    log = svc.log()
    assert "Starting Tarvo Service on port 0" in log
    assert "Tarvo Service listening on http://127.0.0.1:0" in log
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    # Wine keeps a Windows program's sockets in the wineserver, the only one in this namespace.
    holder = '(("wineserver' if WINE else f"pid={svc.proc.pid},"
    ports = [int(m.group(1)) for line in out.splitlines() if holder in line
             for m in [re.search(r"127\.0\.0\.1:(\d+)", line)] if m]
    assert ports and ports[0] != 0
    import requests
    assert requests.get(f"http://127.0.0.1:{ports[0]}/api/status", timeout=5).status_code == 200


def test_second_instance_on_same_port_exits_one(service, workdir):
    r = run_cli(["-p", str(service.port), "-d", str(workdir / "other.db")],
                env={**WINE_ENV, "NO_COLOR": "1", "TARVO_CLOUD_URL": "http://127.0.0.1:9", "XDG_CONFIG_HOME": str(workdir)})
    assert r.returncode == 1
    assert f"Starting Tarvo Service on port {service.port}" in r.stdout
    assert "listening" not in r.stdout
    assert r.stderr.startswith("Error: ")


@pytest.mark.parametrize("kind", ["missing_dir", "not_a_database", "directory"])
def test_unopenable_database_exits_one(workdir, kind):
    if kind == "missing_dir":
        path = workdir / "no" / "such" / "dir" / "t.db"
    elif kind == "not_a_database":
        path = workdir / "junk.db"
        path.write_bytes(b"this is not an sqlite file" * 200)
    else:
        path = workdir / "adir"
        path.mkdir()
    r = run_cli(["-p", str(free_port()), "-d", str(path)], env={**WINE_ENV, "NO_COLOR": "1", "XDG_CONFIG_HOME": str(workdir)})
    assert r.returncode == 1, r
    assert r.stderr.startswith("Error: ") and len(r.stderr.strip()) > len("Error: ")
    assert "Starting Tarvo Service on port" in r.stdout
    assert "listening" not in r.stdout


def test_listens_on_loopback_only(service):
    out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
    mine = [l for l in out.splitlines() if f":{service.port} " in l]
    assert mine and all("127.0.0.1:" in l for l in mine), mine


# Database paths a user types (Latin-1, Cyrillic, CJK, a space) under a locale
# whose Windows ANSI code page is not UTF-8 (French: 1252, Russian: 1251): the
# file is created under exactly that name.
NON_ASCII_NAMES = ["caf\u00e9.db", "\u0434\u0430\u043d\u043d\u044b\u0435.db", "\u6570\u636e.db",
                   "my data.db", "Jos\u00e9 \u0434\u0430\u043d\u043d\u044b\u0435 \u6570\u636e.db"]


@pytest.mark.parametrize("locale", ["fr_FR.UTF-8", "ru_RU.UTF-8"])
def test_non_ascii_database_path_is_created_as_typed(start_service, workdir, locale):
    env = locale_env(locale)
    for name in NON_ASCII_NAMES:
        folder = workdir / ("run-" + str(NON_ASCII_NAMES.index(name)))
        folder.mkdir()
        svc = start_service(env=env, db=name, cwd=folder)
        assert svc.get("/api/devices").status_code == 200
        svc.stop()
        # SQLite's journal, if one is left, is named after the database.
        names = [n for n in os.listdir(folder) if n != name + "-journal"]
        assert names == [name], (locale, name, os.listdir(folder))
