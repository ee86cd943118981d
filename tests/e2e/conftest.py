"""Fixtures that start the real tarvo-service binary the way a user does.

The suite must run inside a private network namespace (the test command wraps it
in `unshare -rn`); the `netns_guard` check below refuses to run otherwise, so no
test can make the service touch the machine's own network.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest
import requests

# The lab suite loads this file by path, so the sibling module is found explicitly.
sys.path.insert(0, str(Path(__file__).resolve().parent))
import openapi_check  # noqa: E402


def pytest_configure(config):
    # Every answer an e2e test receives from a service is held to docs/openapi.yaml.
    # Only when pytest loads this file as the e2e conftest, not when the lab borrows Service.
    openapi_check.install()

ROOT = Path(__file__).resolve().parents[2]
# TARVO_WINE=1: the Windows program under Wine (scripts/test-windows.sh --e2e sets
# up the prefix and starts the wineserver inside the namespace).
WINE = os.environ.get("TARVO_WINE") == "1"
_DEFAULT_BINARY = (ROOT / "build-win" / "src" / "main" / "tarvo-service.exe" if WINE
                   else ROOT / "build" / "src" / "main" / "tarvo-service")
BINARY = Path(os.environ.get("TARVO_BINARY", _DEFAULT_BINARY))
WINE_COMMAND = [os.environ.get("WINE", "wine64")] if WINE else []
# What Wine needs to find its prefix and wineserver, for tests that give the
# service a bare environment.
WINE_ENV = {k: v for k, v in os.environ.items() if k.startswith("WINE") or k in ("HOME", "USER")} if WINE else {}


# Fake Windows tools (fakes/windows/, cross-built with the Windows program).
WIN_FAKES = Path(os.environ.get("TARVO_WIN_FAKES", BINARY.parents[2] / "tests" / "e2e" / "fakes" / "windows"))


def service_path(path):
    """A file's name as the service under test writes it: Wine shows the Linux root as drive Z:."""
    return "Z:" + str(path).replace("/", "\\") if WINE else str(path)


def tool_dirs_env(*dirs, keep_system=True):
    """The environment that puts `dirs` first on the service's PATH.

    The Linux program takes its tools from PATH (which keeps the system's
    directories after `dirs` unless keep_system is false). The Windows program
    takes them from its system directory whatever PATH says, so under Wine this
    only puts `dirs` on the Windows PATH (WINEPATH), where no tool may be taken
    from; scripts/test-windows.sh puts the fakes into the prefix's system directory.
    """
    if WINE:
        return {"WINEPATH": ";".join(service_path(d) for d in dirs)}
    rest = [os.environ.get("PATH", "/usr/bin:/bin")] if keep_system else []
    return {"PATH": ":".join([str(d) for d in dirs] + rest)}


# Where the Windows program takes its tools from, as it names them and on disk.
WIN_SYSTEM_DIR = "C:\\windows\\system32"
WIN_SYSTEM_TOOLS = ("ping", "tracert", "nslookup", "netsh")


@pytest.fixture
def no_system_tools():
    """Under Wine, the prefix's system directory without the tools for the test."""
    if not WINE:
        yield
        return
    sys32 = Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows" / "system32"
    moved = []
    try:
        for t in WIN_SYSTEM_TOOLS:
            exe = sys32 / f"{t}.exe"
            if exe.exists():
                exe.rename(exe.with_suffix(".away"))
                moved.append(exe)
        yield
    finally:
        for exe in moved:
            exe.with_suffix(".away").rename(exe)


def service_command():
    """The command that starts the program under test, for wrapper scripts that
    set up its surroundings first (Wine and the .exe in Wine mode)."""
    return WINE_COMMAND + [str(BINARY)]


def start_through(monkeypatch, wrapper):
    """Makes the fixtures start services through `wrapper`, which runs service_command()."""
    this = sys.modules[__name__]
    monkeypatch.setattr(this, "BINARY", wrapper)
    monkeypatch.setattr(this, "WINE_COMMAND", [])


def wine_cannot(reason):
    """Skips a test in Wine mode: Wine itself lacks what the test needs."""
    return pytest.mark.skipif(WINE, reason="Wine: " + reason)


def linux_only(reason):
    """Skips a test of the Linux program's own facilities in Wine mode."""
    return pytest.mark.skipif(WINE, reason="Linux program only: " + reason)
def locale_env(name):
    """The environment that runs a program in the glibc locale `name` (e.g.
    "fr_FR.UTF-8"), generated once with localedef into a folder beside the build
    (the system's own locales are left alone). Under Wine the locale's language
    sets the Windows ANSI and OEM code pages (French: 1252 and 850)."""
    base = BINARY.parents[2] / "locales"
    target = base / name
    if not target.exists():
        source, charmap = name.split(".")
        base.mkdir(parents=True, exist_ok=True)
        r = subprocess.run(["localedef", "-i", source, "-f", charmap, str(target)], capture_output=True, text=True)
        # localedef warns (exit 1) about some locales' sources and still writes them.
        assert target.exists(), r.stderr
    return {"LOCPATH": str(base), "LC_ALL": name, "LANG": name}


LISTEN_RE = re.compile(r"Tarvo Service listening on http://127\.0\.0\.1:(\d+)")
# Endpoints nothing listens on, so a test that forgets its fake cannot reach out.
DEAD_URL = "http://127.0.0.1:9"


def _in_private_netns():
    """True when the only interface is loopback (a namespace the test command made)."""
    # /proc/net follows the calling process's namespace (/sys/class/net may not).
    try:
        with open("/proc/self/net/dev") as f:
            names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    except OSError:
        return False
    return names == ["lo"] or os.environ.get("TARVO_LAB_NETNS") == "1"


@pytest.fixture(scope="session", autouse=True)
def netns_guard():
    if not _in_private_netns():
        pytest.exit("e2e tests must run in a private network namespace (unshare -rn)", returncode=3)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)


@pytest.fixture(autouse=True)
def api_contract():
    """Fails a test whose worker threads got answers that break the document."""
    openapi_check.take_violations()
    yield
    seen = openapi_check.take_violations()
    if seen:
        pytest.fail("answers that do not fit docs/openapi.yaml:\n" + "\n".join(seen), pytrace=False)


def process_alive(pid):
    """Whether a Linux process still runs; a zombie not yet reaped counts as ended."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The state follows the parenthesised command name, which may hold spaces.
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(cond, limit, step=0.2):
    """Polls cond() until it gives a true value or `limit` seconds pass; its last value."""
    end = time.time() + limit
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


# What the sanitizer runtimes print when a sanitizer build finds a fault.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer", "ThreadSanitizer")


def sanitizer_report(text):
    """The text from the line of the first sanitizer report on, or None when there is none."""
    starts = [i for i in (text.find(m) for m in SANITIZER_MARKS) if i >= 0]
    if not starts:
        return None
    return text[text.rfind("\n", 0, min(starts)) + 1:]


def fail_on_sanitizer_reports(services):
    """Fails the running test when a stopped service's output holds a sanitizer report."""
    for svc in services:
        for path in (svc.err_path, svc.log_path):
            report = sanitizer_report(path.read_text(errors="replace")) if path.exists() else None
            if report:
                pytest.fail(f"sanitizer report in {path.name}:\n{report}", pytrace=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """One running tarvo-service process with its own database and log."""

    def __init__(self, workdir, port=None, db=None, env=None, args=None, cwd=None, prefix=None):
        self.workdir = Path(workdir)
        self.port = port if port is not None else free_port()
        self.db_path = Path(db) if db else self.workdir / "tarvo.db"
        self.log_path = self.workdir / f"service-{self.port}.log"
        self.err_path = self.workdir / f"service-{self.port}.err"
        full_env = dict(os.environ)
        full_env.update({"NO_COLOR": "1", "TARVO_CLOUD_URL": DEAD_URL, "TARVO_SPEEDTEST_URL": DEAD_URL,
                         "XDG_CONFIG_HOME": str(self.workdir / "config")})
        full_env.update(env or {})
        self.env = full_env
        cmd = WINE_COMMAND + [str(BINARY), "-p", str(self.port), "-d", str(self.db_path)] + list(args or [])
        # prefix: e.g. ["ip", "netns", "exec", NS] to start the service inside a lab host.
        cmd = list(prefix or []) + cmd
        self._out = open(self.log_path, "wb")
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(cmd, stdout=self._out, stderr=self._err, env=full_env,
                                     cwd=cwd or self.workdir, stdin=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}"
        openapi_check.watch_service(self.url)
        self.session = requests.Session()

    def wait_listening(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if LISTEN_RE.search(self.log()):
                return self
            if self.proc.poll() is not None:
                raise RuntimeError(f"service exited {self.proc.returncode}: {self.stderr()} {self.log()}")
            time.sleep(0.02)
        raise RuntimeError("service did not start listening: " + self.log())

    def log(self):
        self._out.flush()
        return self.log_path.read_text(errors="replace")

    def stderr(self):
        self._err.flush()
        return self.err_path.read_text(errors="replace")

    def get(self, path, **kw):
        kw.setdefault("timeout", 60)
        return self.session.get(self.url + path, **kw)

    def post(self, path, json=None, **kw):
        kw.setdefault("timeout", 60)
        if json is not None:
            kw["json"] = json
        return self.session.post(self.url + path, **kw)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.session.close()
        openapi_check.forget_service(self.url)
        self._out.close()
        self._err.close()


@pytest.fixture
def workdir():
    d = tempfile.mkdtemp(prefix="tarvo-e2e-")
    yield Path(d)
    shutil.rmtree(d, ignore_errors=True)


def wine_failed_to_start(svc):
    """Whether Wine ended the program before it ran: status 1 and no output at all,
    which the service itself never does (each of its exits says why)."""
    return (WINE and svc.proc.poll() == 1 and not svc.stderr().strip() and not svc.log().strip())


@pytest.fixture
def start_service(workdir):
    """Factory: start_service(env=..., db=..., args=..., port=..., wait=True) -> Service."""
    started = []

    def start(wait=True, **kw):
        svc = Service(workdir, **kw)
        started.append(svc)
        if not wait:
            return svc
        try:
            return svc.wait_listening()
        except RuntimeError:
            if not wine_failed_to_start(svc):
                raise
        # Once in a long run on a loaded machine, Wine ends a program it is starting
        # with status 1 before the program runs (seen once in a CI run on 2 cores);
        # the service never exits without a word of its own, so this is Wine's, and
        # the test is given one more start, said in the test's output.
        print("Wine ended the service at its start without a word (status 1); starting it again")
        svc = Service(workdir, **kw)
        started.append(svc)
        return svc.wait_listening()

    yield start
    for s in started:
        s.stop()
    fail_on_sanitizer_reports(started)


@pytest.fixture
def default_link():
    """A default route over a dead link in the test's private namespace (packets
    sent to it are dropped); its name."""
    link = "tarvowl0"
    # A veth pair whose peer stays down: this kernel has no dummy links.
    cmds = [["ip", "link", "add", link, "type", "veth", "peer", "name", link + "p"],
            ["ip", "addr", "add", "10.77.0.2/24", "dev", link],
            ["ip", "link", "set", link, "up"],
            ["ip", "route", "add", "default", "via", "10.77.0.1", "dev", link]]
    for c in cmds:
        subprocess.run(c, check=True)
    yield link
    subprocess.run(["ip", "link", "del", link], check=False)


@pytest.fixture
def wifi_link(workdir, default_link):
    """A default route over a dead link that the service sees as Wi-Fi.

    A private mount namespace shows the service a /sys/class/net where the
    default_link has a `wireless` entry. tool(name, body) puts a fake shell tool
    on the PATH the service gets.
    """
    link = default_link
    sysnet = workdir / "sysnet"
    (sysnet / link / "wireless").mkdir(parents=True)
    (sysnet / "lo").mkdir()
    bindir = workdir / "bin"
    bindir.mkdir()

    def tool(name, body):
        path = bindir / name
        path.write_text("#!/bin/sh\n" + body)
        path.chmod(0o755)

    prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c",
              'mount --bind "$0" /sys/class/net && exec "$@"', str(sysnet)]
    env = {"PATH": f"{bindir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
    return {"prefix": prefix, "env": env, "link": link, "tool": tool, "bindir": bindir}


class WlanControl:
    """The control file of the tests' Wi-Fi API (fakes/windows/wlanapi.cpp, which
    the Windows program loads from the prefix's system directory under Wine)."""

    def __init__(self, path, link):
        self.path = Path(path)
        self.link = link
        self.env = {"TARVO_FAKE_WLAN": service_path(self.path)}

    def set(self, *lines):
        """One interface a line, "ADAPTER STATE [SSID_HEX BSSID QUALITY]"; {link}
        stands for the default link's adapter. No lines: no Wi-Fi adapter."""
        self.path.write_text("".join(line.replace("{link}", self.link) + "\n" for line in lines))

    def stop(self):
        """The WLAN service is not running."""
        self.path.unlink(missing_ok=True)


@pytest.fixture
def wlan(workdir, default_link):
    """Under Wine: a default route over a dead link and the Wi-Fi API's control file."""
    if not WINE:
        pytest.skip("the Native Wi-Fi API is the Windows program's Wi-Fi source")
    return WlanControl(workdir / "wlan.txt", default_link)


@pytest.fixture
def service(start_service):
    """A service on a free port with a fresh database."""
    return start_service()
