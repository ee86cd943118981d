"""The .deb as a user gets it: its files and control fields, lintian, the man
page, the user unit, and the unpacked binary serving."""
import gzip
import os
import re
import shlex
import sqlite3
import subprocess

import pytest
import requests

from conftest import ROOT, UNIT, harness, project_version, arch, read_unit

DOC = "usr/share/doc/tarvo-service/"
# Every regular file the package may hold, with its mode.
FILES = {
    "usr/bin/tarvo-service": "-rwxr-xr-x",
    UNIT: "-rw-r--r--",
    "usr/share/man/man1/tarvo-service.1.gz": "-rw-r--r--",
    DOC + "README.md": "-rw-r--r--",
    DOC + "copyright": "-rw-r--r--",
    DOC + "changelog.gz": "-rw-r--r--",
    "usr/share/lintian/overrides/tarvo-service": "-rw-r--r--",
}
if (ROOT / "docs" / "openapi.yaml").exists():
    FILES[DOC + "openapi.yaml"] = "-rw-r--r--"


def run(cmd, **kw):
    kw.setdefault("timeout", 180)
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)


def test_contents_are_the_release_files_owned_by_root(deb):
    r = run(["dpkg-deb", "-c", deb])
    assert r.returncode == 0, r.stderr
    entries = {}
    for line in r.stdout.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries[path.removeprefix("./")] = (mode, owner)
    files = {p: mode for p, (mode, _) in entries.items() if not mode.startswith("d")}
    assert files == FILES
    for path, (mode, owner) in entries.items():
        assert owner == "root/root", path
        assert path.startswith("usr/"), path
        if mode.startswith("d"):
            assert mode == "drwxr-xr-x", path


def needed_packages(binary):
    """For each shared library the binary needs, the packages (and names) that ship it."""
    dyn = run(["readelf", "-d", binary]).stdout
    out = {}
    for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dyn):
        owners = run(["dpkg", "-S", "*/" + soname]).stdout
        pkgs = {line.split(":")[0] for line in owners.splitlines() if line}
        # A library package may be depended on by a name it provides (libspdlog1.10-fmt9).
        provides = run(["dpkg-query", "-W", "-f", "${Provides}\n"] + sorted(pkgs)).stdout if pkgs else ""
        pkgs |= {re.split(r"[\s(]", p.strip())[0] for p in re.split(r"[,\n]", provides) if p.strip()}
        out[soname] = pkgs
    return out


def test_control_fields(deb, unpacked):
    names = ["Package", "Version", "Architecture", "Maintainer", "Section", "Depends", "Recommends",
             "Description"]
    text = run(["dpkg-deb", "-f", deb] + names).stdout
    fields = dict(re.findall(r"^(\w+): (.*)$", text, re.M))
    assert fields["Package"] == "tarvo-service"
    assert fields["Version"] == project_version()
    assert fields["Architecture"] == arch()
    assert re.fullmatch(r".+ <[^@\s]+@[^@\s]+>", fields["Maintainer"])
    # Description: a synopsis line and an extended text below it.
    assert re.search(r"^Description: .+\n( .+\n)+", text, re.M)

    def names_of(field):
        return {re.split(r"[\s(]", d.strip())[0] for d in fields[field].split(",")}

    # dpkg-shlibdeps ran: every library the binary links has its package in Depends.
    depends = names_of("Depends")
    needed = needed_packages(unpacked / "usr/bin/tarvo-service")
    assert needed and "libsqlite3.so.0" in needed
    for soname, owners in needed.items():
        assert owners & depends, (soname, owners, fields["Depends"])
    # The diagnostics run these tools; the package works without them.
    assert {"iputils-ping", "traceroute", "bind9-dnsutils"} <= names_of("Recommends")


def test_copyright_is_the_projects_mit_licence(unpacked):
    """The machine-readable copyright file puts every file under MIT, with the LICENSE file's text."""
    text = (unpacked / DOC / "copyright").read_text()
    assert text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    m = re.search(r"^Files: \*\nCopyright: (.+)\nLicense: MIT\n((?: .*\n)+)", text, re.M)
    assert m, "no 'Files: *' paragraph under MIT"
    body = "\n".join("" if line == " ." else line[1:] for line in m.group(2).splitlines())
    license_file = (ROOT / "LICENSE").read_text()
    assert f"Copyright (c) {m.group(1)}\n" in license_file
    assert license_file.rstrip().endswith(body.rstrip())


def test_lintian_reports_no_errors(deb):
    r = run(["lintian", "--fail-on", "error", deb])
    errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
    assert r.returncode == 0 and not errors, r.stdout + r.stderr


def test_man_page_renders_and_names_every_option_and_setting(unpacked):
    page = unpacked / "usr/share/man/man1/tarvo-service.1.gz"
    r = run(["man", "--warnings", "-l", "-Tutf8", "-Z", page],
            env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
    assert r.returncode == 0 and r.stderr == "", r.stderr
    source = gzip.decompress(page.read_bytes()).decode().replace("\\-", "-")
    help_text = run([unpacked / "usr/bin/tarvo-service", "--help"]).stdout
    options = set(re.findall(r"--[a-z][a-z-]+", help_text))
    assert {"--port", "--database", "--help"} <= options
    # Every environment variable of the service's own that the code reads.
    code = "".join(p.read_text() for p in (ROOT / "src").rglob("*.[ch]pp"))
    settings = set(re.findall(r'"(TARVO_[A-Z_]+)"', code)) | {"NO_COLOR"}
    assert {"TARVO_CLOUD_URL", "TARVO_SPEEDTEST_URL", "TARVO_WORKER_THREADS"} <= settings
    for word in sorted(options | settings):
        assert word in source, word
    for section in ("OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS"):
        assert f".SH {section}" in source, section


def user_unit_env(tmp_path):
    run_dir = tmp_path / "run"
    run_dir.mkdir(mode=0o700)
    return dict(os.environ, XDG_RUNTIME_DIR=str(run_dir))


def readme_drop_ins():
    """The drop-ins the README gives: a new port, then the plain behaviour."""
    text = (ROOT / "README.md").read_text()
    return re.findall(r"```ini\n(\[Service\]\nExecStart=\n.*?)```", text, re.S)


# What the packaged service runs with.
PACKAGED_OPTIONS = ["--dashboard", "--silent-hosts", "--scan-concurrency", "32", "--departure-misses", "3",
                    "--whole-subnet", "--friendly-names"]


def help_options(binary):
    return set(re.findall(r"--[a-z][a-z-]+", run([binary, "--help"]).stdout))


def test_unit_runs_the_discovery_options_and_the_readme_says_how_to_undo_them(unpacked):
    argv = shlex.split(read_unit((unpacked / UNIT).read_text())["Service"]["ExecStart"][0])
    assert argv[:3] == ["/usr/bin/tarvo-service", "-d", "%S/tarvo/tarvo.db"] and argv[3:] == PACKAGED_OPTIONS, argv
    known = help_options(unpacked / "usr/bin/tarvo-service")
    for option in (a for a in argv[3:] if a.startswith("--")):
        assert option in known, option
    port, plain = [shlex.split(d.splitlines()[2].split("=", 1)[1]) for d in readme_drop_ins()]
    assert port[1:3] == ["-p", "48090"] and port[3:] == argv[1:], port
    assert plain == argv[:3], plain
    readme = (ROOT / "README.md").read_text()
    assert " ".join(argv) in readme
    page = gzip.decompress((unpacked / "usr/share/man/man1/tarvo-service.1.gz").read_bytes()).decode()
    assert " ".join(argv[3:]) in page.replace("\\-", "-")


@pytest.mark.parametrize("drop_in", [None] + readme_drop_ins(), ids=["packaged", "readme-port", "readme-plain"])
def test_unit_verifies(unpacked, tmp_path, drop_in):
    binary = str(unpacked / "usr/bin/tarvo-service")
    text = (unpacked / UNIT).read_text()
    assert "/usr/bin/tarvo-service" in text
    # The package is unpacked, not installed: the check looks the unit up by name
    # in the user's config directory, and runs the unpacked binary.
    units = tmp_path / "config" / "systemd" / "user"
    units.mkdir(parents=True)
    (units / "tarvo-service.service").write_text(text.replace("/usr/bin/tarvo-service", binary))
    if drop_in:
        (units / "tarvo-service.service.d").mkdir()
        (units / "tarvo-service.service.d" / "override.conf").write_text(
            drop_in.replace("/usr/bin/tarvo-service", binary))
    env = user_unit_env(tmp_path)
    env.update(MANPATH=str(unpacked / "usr/share/man"), XDG_CONFIG_HOME=str(tmp_path / "config"))
    r = run(["systemd-analyze", "--user", "verify", "tarvo-service.service"], env=env)
    # An unknown key is only a warning: any output at all is a fault.
    assert r.returncode == 0 and r.stdout == "" and r.stderr == "", r.stdout + r.stderr


def test_unit_command_line_starts_the_service_in_its_state_directory(unpacked, tmp_path):
    svc = read_unit((unpacked / UNIT).read_text())["Service"]
    argv = shlex.split(svc["ExecStart"][0])
    assert argv[0] == "/usr/bin/tarvo-service"
    # What the user manager does: %S is the state home, StateDirectory made beneath it.
    state = tmp_path / "state"
    for name in svc["StateDirectory"][0].split():
        (state / name).mkdir(parents=True)
    args = [a.replace("%S", str(state)) for a in argv[1:]]
    assert not any("%" in a for a in args), args
    env = dict(os.environ, TARVO_CLOUD_URL=harness.DEAD_URL, TARVO_SPEEDTEST_URL=harness.DEAD_URL,
               XDG_CONFIG_HOME=str(tmp_path / "config"))
    env.pop("NO_COLOR", None)
    for line in svc.get("Environment", []):
        env.update(kv.split("=", 1) for kv in shlex.split(line))
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    log = tmp_path / "out.log"
    with open(log, "wb") as out:
        proc = subprocess.Popen([unpacked / "usr/bin/tarvo-service"] + args, stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env, cwd=cwd)
        try:
            m = harness.wait_for(lambda: proc.poll() is None and harness.LISTEN_RE.search(log.read_text()), 10)
            assert m, f"exit {proc.poll()}: {log.read_text()}"
            r = requests.get(f"http://127.0.0.1:{m.group(1)}/api/status", timeout=10)
            assert r.status_code == 200
            options_line = "silent hosts on, scan concurrency 32, departure after 3 missed cycles, whole subnet on"
            assert harness.wait_for(lambda: options_line in log.read_text(), 10), log.read_text()
        finally:
            proc.terminate()
            proc.wait(10)
    # Where the README tells users to look, and nowhere else.
    assert tables(state / "tarvo" / "tarvo.db") >= {"devices"}
    assert list(cwd.iterdir()) == []
    assert "\x1b[" not in log.read_text()


def tables(db):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as conn:
        return {r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}


def test_unpacked_binary_serves_and_writes_its_database(installed_binary, start_service, workdir):
    db = workdir / "state" / "tarvo" / "tarvo.db"
    db.parent.mkdir(parents=True)
    svc = start_service(db=db)
    assert svc.proc.args[0] == str(installed_binary)
    r = svc.get("/api/status")
    assert r.status_code == 200 and r.json()["status"] == "running"
    assert tables(db) >= {"devices", "device_events", "alerts"}


# Options that make a user manager set no_new_privs on the service (systemd.exec(5):
# "if running in user mode ... NoNewPrivileges=yes is implied"). Debian's ping gets
# CAP_NET_RAW from a file capability, which no_new_privs withholds.
NO_NEW_PRIVS_KEYS = {
    "NoNewPrivileges", "RestrictAddressFamilies", "SystemCallFilter", "SystemCallArchitectures",
    "SystemCallLog", "MemoryDenyWriteExecute", "RestrictNamespaces", "RestrictRealtime",
    "RestrictSUIDSGID", "LockPersonality", "ProtectKernelTunables", "ProtectKernelModules",
    "ProtectKernelLogs", "ProtectClock", "ProtectHostname", "PrivateDevices", "RestrictFileSystems",
}


def sets_no_new_privs(service_section):
    for key in NO_NEW_PRIVS_KEYS & service_section.keys():
        value = service_section[key][-1].lower()
        if key == "NoNewPrivileges" and value in ("no", "false", "off", "0"):
            continue
        if value:
            return True
    return False


def real_root():
    # uid 0 of the first user namespace: able to become another user and run ping
    # with only its file capability, as a desktop user does.
    return os.geteuid() == 0 and open("/proc/self/uid_map").read().split() == ["0", "0", "4294967295"]


@pytest.mark.skipif(not real_root(), reason="needs root outside a user namespace to run as another user")
def test_ping_diagnostic_works_with_the_privileges_the_unit_gives(unpacked, installed_binary, start_service,
                                                                  workdir):
    svc_section = read_unit((unpacked / UNIT).read_text())["Service"]
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if sets_no_new_privs(svc_section):
        prefix.append("--no-new-privs")
    workdir.chmod(0o711)
    for d in ("state", "config"):
        (workdir / d).mkdir()
        os.chown(workdir / d, 65534, 65534)
    svc = start_service(db=workdir / "state" / "tarvo.db", prefix=prefix)
    r = svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1", "count": 1}).json()
    assert r["success"] is True and r["packets_received"] == 1, r
