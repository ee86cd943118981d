"""Command line, start-up log lines and fatal start-up errors of the real binary."""
import os
import re
import socket
import sqlite3
import subprocess

import pytest

from conftest import BINARY, ROOT, WINE, WINE_COMMAND, WINE_ENV, free_port, linux_only, locale_env, sanitizer_report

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
    ["-d"],
    # An empty path would be SQLite's temporary database, deleted at exit.
    ["-d", ""],
    ["--database="],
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
def test_usage_errors_exit_two_with_a_sentence_and_the_hint(args):
    r = run_cli(args)
    assert r.returncode == 2, (args, r.stdout, r.stderr)
    # One line saying what was wrong, one pointing at --help; not the whole help text.
    lines = r.stderr.splitlines()
    assert len(lines) == 2 and lines[0].startswith("error: ") and lines[1] == HINT, (args, r.stderr)
    assert r.stdout == ""


HINT = "Run 'tarvo-service --help' for the options."

def test_a_uri_naming_a_file_keeps_the_database_there(start_service, workdir):
    # Only the in-memory and temporary forms are refused; a URI with a path is a file.
    svc = start_service(db=f"file:{workdir.as_posix()}/uri.db?cache=private")
    assert svc.get("/api/devices").status_code == 200
    svc.stop()
    with sqlite3.connect(workdir / "uri.db") as db:
        assert db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'devices'").fetchone() == (1,)



# What each usage error says: the option it concerns, in a sentence.
@pytest.mark.parametrize("args,said", [
    (["-p", "1", "-p", "2"], "--port was given twice; it takes one value"),
    (["--port=1", "-p", "2", "--port", "3"], "--port was given 3 times; it takes one value"),
    (["-d", "a.db", "--database", "b.db"], "--database was given twice; it takes one value"),
    (["-p"], "--port needs a value (PORT)"),
    (["-d"], "--database needs a value (DATABASE)"),
    (["--scan-concurrency"], "--scan-concurrency needs a value (N)"),
    (["-d", ""], "--database: an empty path (a database that would be lost at exit)"),
    (["-d", ":memory:"], "--database: ':memory:' (a database that would be lost at exit)"),
    (["-d", "file::memory:"], "--database: 'file::memory:' (a database that would be lost at exit)"),
    (["-d", "file:"], "--database: 'file:' (a database that would be lost at exit)"),
    (["-d", "file:?cache=shared"], "--database: 'file:?cache=shared' (a database that would be lost at exit)"),
    (["-d", "file:t.db?cache=shared&mode=memory"], "--database: 'file:t.db?cache=shared&mode=memory' (a database that would be lost at exit)"),
    (["-p", "abc"], "--port: not a number from 0 to 65535: 'abc'"),
    (["--departure-misses", "0"], "--departure-misses: not a number from 1 to 1000: '0'"),
    (["--bogus"], "unknown option '--bogus'"),
    (["extra-positional"], "unexpected argument 'extra-positional': the command takes options only"),
    (["--silent-hosts=maybe"], "--silent-hosts is a switch: it takes no value (or =true, =false)"),
    # The notification options name themselves too.
    (["--webhook", "http://8.8.8.8/x"], "--webhook: "),
    (["--ntfy", "not a url"], "--ntfy: not a URL"),
    (["--mqtt", "mqtt://u:pw@127.0.0.1"], "--mqtt: a password in the MQTT URL is refused"),
    (["--mqtt", "mqtt://127.0.0.1", "--mqtt-topic-prefix", "a/#"], "--mqtt-topic-prefix: a topic prefix must"),
    (["--mqtt", "mqtt://127.0.0.1", "--mqtt-discovery-prefix", "/ha"], "--mqtt-discovery-prefix: a topic prefix must"),
    (["--webhook", "https://h.example.test/x", "--webhook-secret-file", "/no/such/secret"],
     "--webhook-secret-file: cannot read"),
    (["--webhook-secret-file", "x"], "--webhook-secret-file needs a --webhook or --ntfy"),
])
def test_usage_error_names_what_was_wrong(workdir, args, said):
    r = run_cli(args, cwd=workdir)
    assert r.returncode == 2, (args, r.stdout, r.stderr)
    assert r.stderr.startswith("error: " + said), (args, r.stderr)
    assert r.stderr.endswith("\n" + HINT + "\n"), r.stderr
    assert r.stdout == "" and not (workdir / "tarvo.db").exists()


def test_version_prints_the_project_version():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(tarvo_service VERSION (\S+)", cmake).group(1)
    r = run_cli(["--version"])
    assert (r.returncode, r.stdout, r.stderr) == (0, f"tarvo-service {version}\n", "")
    assert "--version" in run_cli(["--help"]).stdout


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
        # Before the listening line: a start that waited for it has the whole report.
        assert log.index(OPTIONS_LINE.format(*want)) < log.index("Tarvo Service listening"), log


@pytest.mark.parametrize("args,want", [
    (["--whole-subnet"], "silent hosts off, scan concurrency 1, departure after 1 missed cycles, whole subnet on"),
    (["--silent-hosts"], "departure after 1 missed cycles, whole subnet off"),
])
def test_whole_subnet_is_reported_with_the_other_options(start_service, args, want):
    log = start_service(args=args).log()
    assert log.index(want) < log.index("Tarvo Service listening"), log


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


def test_port_zero_gets_an_ephemeral_port_and_the_listening_line_names_it(start_service):
    svc = start_service(port=0, args=["--dashboard"])
    log = svc.log()
    # The starting line comes before the bind: it has only the port asked for.
    assert "Starting Tarvo Service on port 0" in log
    listening = re.search(r"Tarvo Service listening on http://127\.0\.0\.1:(\d+)\n", log)
    assert listening and int(listening.group(1)) != 0, log
    assert f"Dashboard: http://127.0.0.1:{listening.group(1)}/" in log
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    # Wine keeps a Windows program's sockets in the wineserver, the only one in this namespace.
    holder = '(("wineserver' if WINE else f"pid={svc.proc.pid},"
    ports = [int(m.group(1)) for line in out.splitlines() if holder in line
             for m in [re.search(r"127\.0\.0\.1:(\d+)", line)] if m]
    assert ports == [int(listening.group(1))], (ports, log)
    import requests
    assert requests.get(f"http://127.0.0.1:{ports[0]}/api/status", timeout=5).status_code == 200


def test_second_instance_on_same_port_exits_one(service, workdir):
    r = run_cli(["-p", str(service.port), "-d", str(workdir / "other.db")],
                env={**WINE_ENV, "NO_COLOR": "1", "TARVO_CLOUD_URL": "http://127.0.0.1:9", "XDG_CONFIG_HOME": str(workdir)})
    assert r.returncode == 1
    assert f"Starting Tarvo Service on port {service.port}" in r.stdout
    assert "listening" not in r.stdout
    assert r.stderr.startswith(f"Error: cannot listen on 127.0.0.1:{service.port}: "), r.stderr
    if not WINE:  # Wine gives Windows' own words for it
        assert r.stderr == f"Error: cannot listen on 127.0.0.1:{service.port}: Address already in use\n"


# Root passes every permission check; without its capabilities the file modes
# hold as for any user (the process stays uid 0, the files' owner).
NO_CAPS = ["setpriv", "--inh-caps=-all", "--bounding-set=-all"]


def _db_state(workdir, kind):
    """Makes the file state `kind`; returns (database path, text the error must hold)."""
    if kind == "missing folder":
        path = workdir / "no" / "such" / "t.db"
        return path, f"cannot create the database '{path}': the folder '{path.parent}' does not exist"
    if kind == "path is a folder":
        path = workdir / "adir"
        path.mkdir()
        return path, f"cannot open the database '{path}': it is a folder, not a file"
    if kind == "not a database":
        path = workdir / "junk.db"
        path.write_bytes(b"this is not an sqlite file" * 200)
        return path, f"cannot use the database '{path}': file is not a database"
    if kind == "folder below a file":
        (workdir / "plain").write_text("x")
        path = workdir / "plain" / "t.db"
        return path, f"cannot create the database '{path}': '{workdir / 'plain'}' is not a folder"
    ro = workdir / "ro"
    ro.mkdir()
    path = ro / "t.db"
    if kind == "unwritable folder":
        ro.chmod(0o555)
        return path, f"cannot create the database '{path}' in the folder '{ro}': Permission denied"
    # The next ones start from a good database.
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (x)")
    con.commit()
    con.close()
    if kind == "read-only file":
        path.chmod(0o444)
        return path, f"the database '{path}' is read-only to this user, and the service writes to it"
    if kind == "unreadable file":
        path.chmod(0o000)
        return path, f"cannot open the database '{path}': Permission denied"
    if kind == "file in an unwritable folder":
        ro.chmod(0o555)
        return path, (f"cannot write to the database '{path}': SQLite cannot create its journal file in the folder "
                      f"'{ro}': Permission denied")
    raise AssertionError(kind)


PERMISSION_STATES = ["unwritable folder", "read-only file", "unreadable file", "file in an unwritable folder"]


@pytest.mark.parametrize("kind", [
    "missing folder", "path is a folder", "not a database", "folder below a file",
    # Permission checks happen in the process that opens the file; under Wine that is the wineserver.
    *[pytest.param(k, marks=linux_only("file modes checked without root's capabilities")) for k in PERMISSION_STATES],
])
def test_a_database_that_cannot_serve_stops_start_up_with_the_path_and_reason(workdir, kind):
    path, said = _db_state(workdir, kind)
    before = path.stat() if path.is_file() else None
    prefix = NO_CAPS if kind in PERMISSION_STATES else []
    r = subprocess.run(prefix + WINE_COMMAND + [str(BINARY), "-p", str(free_port()), "-d", str(path)],
                       capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL,
                       env={**os.environ, **WINE_ENV, "NO_COLOR": "1", "XDG_CONFIG_HOME": str(workdir)})
    assert r.returncode == 1, (kind, r.stdout, r.stderr)
    assert r.stderr == f"Error: {said}\n", (kind, r.stderr)
    assert "Starting Tarvo Service on port" in r.stdout and "listening" not in r.stdout
    if before is not None:  # the check wrote nothing that stayed
        assert path.stat().st_size == before.st_size and path.stat().st_mtime_ns == before.st_mtime_ns, kind
        assert not path.with_name(path.name + "-journal").exists()


@linux_only("the wineserver binds the sockets, with its own capabilities")
def test_a_port_below_1024_without_the_capability_is_named_with_the_reason(workdir):
    r = subprocess.run(NO_CAPS + [str(BINARY), "-p", "80", "-d", str(workdir / "t.db")], capture_output=True,
                       text=True, timeout=20, stdin=subprocess.DEVNULL,
                       env={**os.environ, "NO_COLOR": "1", "TARVO_CLOUD_URL": "http://127.0.0.1:9",
                            "XDG_CONFIG_HOME": str(workdir)})
    assert (r.returncode, r.stderr) == (1, "Error: cannot listen on 127.0.0.1:80: Permission denied\n"), r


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
