"""A simulated LAN in network namespaces, with real Debian daemons on its hosts.

Layout (needs root):

    switch namespace  <lab>-sw : bridge br0, one veth port per host
    host namespaces   <lab>-<name> : eth0 with the host's MAC and address in the lab /24

Every veth pair is created from inside the switch namespace with its far end
moved straight into the host namespace, so no lab link ever sits in the
machine's own namespace. No host forwards (ip_forward 0), nothing routes out of
the lab /24, and each daemon gets its own directory for runtime, pid, lock and
log files.

    with Lab() as lab:
        gw = lab.add_gateway()                       # .1, dnsmasq, answers TCP 80
        pc = lab.add_host("pc", 10, "02:00:00:00:00:0a", hostname="pc.lab")
        pc.nginx()
        svc = lab.add_service_host()                 # default route via .1, resolver .1
        lab.start_dns()
        service = lab.start_service(workdir)         # tarvo-service inside svc
        service.get("/api/network/info")

Adding a daemon: write a method like `Host.nginx` (config files under
`self.dir(name)`, then `self.spawn(name, argv)`), or call `host.spawn` directly.
"""
import ctypes
import importlib.util
import ipaddress
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NETNS_DIR = Path("/run/netns")
ETC_NETNS = Path("/etc/netns")
CLONE_NEWNET = 0x40000000
NAME_RE = re.compile(r"^tl(\d+)x[0-9a-f]{4}-")
# Labs built and not yet closed: a failing test's evidence is taken from them.
OPEN_LABS = []

# MACs with a known maker in the service's vendor table, and one with none.
MACS = {
    "apple": "3c:22:fb:10:00:0a",
    "hp": "9c:8e:99:10:00:14",
    "ubiquiti": "80:2a:a8:10:00:1e",
    "tplink": "60:e3:27:10:00:01",
    "unknown": "02:5a:11:10:00:28",
    "service": "02:5a:11:10:00:64",
}


def sh(*argv, check=True, capture=False, timeout=30):
    """Runs a command; raises with its output when it fails and check is set."""
    r = subprocess.run([str(a) for a in argv], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout if capture else r


_harness = None


def _load_e2e_service_class():
    global _harness
    if _harness is not None:
        return _harness
    spec = importlib.util.spec_from_file_location("tarvo_e2e_harness", ROOT / "tests" / "e2e" / "conftest.py")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    _harness = mod
    return mod


_libc = ctypes.CDLL(None, use_errno=True)


def _join_netns(name):
    """Moves the calling thread (only) into the named network namespace."""
    fd = os.open(NETNS_DIR / name, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {name}: {os.strerror(err)}")
    finally:
        os.close(fd)


class NetnsCaller:
    """Runs callables on one thread that lives in a lab namespace, so sockets
    they open (HTTP requests to the service's loopback, for instance) are there."""

    def __init__(self, netns):
        self.pool = ThreadPoolExecutor(max_workers=1, initializer=_join_netns, initargs=(netns,))

    def __call__(self, fn, *a, **kw):
        return self.pool.submit(fn, *a, **kw).result()

    def close(self):
        self.pool.shutdown(wait=True)


def cleanup_stale_labs():
    """Removes lab namespaces left by a lab process that no longer exists."""
    if not NETNS_DIR.is_dir():
        return
    for entry in NETNS_DIR.iterdir():
        m = NAME_RE.match(entry.name)
        if not m:
            continue
        pid = int(m.group(1))
        if pid == os.getpid() or Path(f"/proc/{pid}").exists():
            continue
        _kill_netns_pids(entry.name)
        sh("ip", "netns", "del", entry.name, check=False)
        shutil.rmtree(ETC_NETNS / entry.name, ignore_errors=True)


def _kill_netns_pids(netns):
    pids = sh("ip", "netns", "pids", netns, check=False, capture=True).split()
    for p in pids:
        try:
            os.kill(int(p), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


class Daemon:
    def __init__(self, name, proc, log_path):
        self.name, self.proc, self.log_path = name, proc, log_path

    def log(self):
        try:
            return Path(self.log_path).read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()


class Host:
    """One lab namespace with one interface (eth0) on the lab bridge."""

    def __init__(self, lab, name, octet, mac, hostname=None):
        self.lab, self.name, self.octet, self.mac = lab, name, octet, mac.lower()
        self.hostname = hostname
        self.netns = f"{lab.prefix}-{name}"
        # A number is the last octet in the lab's first /24; a full address places
        # the host anywhere in a wider lab subnet.
        self.ip = octet if isinstance(octet, str) else f"{lab.subnet}.{octet}"
        self.daemons = []

    # --- running things inside the host
    def cmd(self, *argv):
        return ["ip", "netns", "exec", self.netns, *map(str, argv)]

    def run(self, *argv, check=True, capture=False, timeout=30):
        return sh(*self.cmd(*argv), check=check, capture=capture, timeout=timeout)

    def dir(self, daemon):
        d = self.lab.root / self.name / daemon
        d.mkdir(parents=True, exist_ok=True)
        return d

    def spawn(self, name, argv, ready=None, timeout=10):
        """Starts a foreground daemon in this host, in its own process group.
        `ready()` (optional) is polled until true, else the start fails."""
        log_path = self.dir(name) / "daemon.log"
        out = open(log_path, "ab")
        proc = subprocess.Popen(self.cmd(*argv), stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True, cwd=self.dir(name))
        out.close()
        d = Daemon(name, proc, log_path)
        self.daemons.append(d)
        if ready:
            deadline = time.time() + timeout
            while not ready():
                if proc.poll() is not None:
                    raise RuntimeError(f"{self.name}/{name} exited {proc.returncode}: {d.log()}")
                if time.time() > deadline:
                    raise RuntimeError(f"{self.name}/{name} not ready: {d.log()}")
                time.sleep(0.05)
        return d

    def listening(self, port, proto="tcp"):
        flag = "-ltnH" if proto == "tcp" else "-lunH"
        out = self.run("ss", flag, f"sport = :{port}", check=False, capture=True)
        return bool(out.strip())

    # --- daemons
    def tcp_listener(self, port):
        """Accepts TCP connections on `port` and closes them at once (socat)."""
        return self.spawn(f"socat-{port}",
                          ["socat", f"TCP-LISTEN:{port},bind={self.ip},reuseaddr,fork", "SYSTEM:true"],
                          ready=lambda: self.listening(port))

    def nginx(self, port=80, body="lab host\n"):
        d = self.dir(f"nginx-{port}")
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            (d / sub).mkdir(exist_ok=True)
        (d / "nginx.conf").write_text(f"""
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log;
lock_file {d}/nginx.lock;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  server {{
    listen {self.ip}:{port};
    location / {{ default_type text/plain; return 200 "{body.strip()}\\n"; }}
  }}
}}
""")
        return self.spawn(f"nginx-{port}", ["nginx", "-e", d / "error.log", "-p", d, "-c", d / "nginx.conf",
                                            "-g", "daemon off;"], ready=lambda: self.listening(port))

    def dropbear(self, port=22):
        d = self.dir(f"dropbear-{port}")
        key = d / "host_ed25519"
        if not key.exists():
            sh("dropbearkey", "-t", "ed25519", "-f", key)
        return self.spawn(f"dropbear-{port}", ["dropbear", "-F", "-E", "-s", "-p", f"{self.ip}:{port}", "-r", key,
                                               "-P", d / "dropbear.pid"], ready=lambda: self.listening(port))

    def nmbd(self, netbios_name, workgroup="LAB"):
        """Samba's NetBIOS name server; answers node-status queries on UDP 137."""
        d = self.dir("nmbd")
        for sub in ("lock", "state", "cache", "private", "pid", "ncalrpc", "log"):
            (d / sub).mkdir(exist_ok=True)
        conf = d / "smb.conf"
        conf.write_text(f"""[global]
  netbios name = {netbios_name}
  workgroup = {workgroup}
  server role = standalone server
  interfaces = {self.ip}/24
  bind interfaces only = yes
  disable netbios = no
  local master = no
  domain master = no
  preferred master = no
  dns proxy = no
  wins support = no
  lock directory = {d}/lock
  state directory = {d}/state
  cache directory = {d}/cache
  private dir = {d}/private
  pid directory = {d}/pid
  ncalrpc dir = {d}/ncalrpc
  log file = {d}/log/nmbd.log
  usershare path =
""")
        return self.spawn("nmbd", ["nmbd", "-F", "--no-process-group", "-s", conf, "--debug-stdout", "-d", "1"],
                          ready=lambda: self.listening(137, "udp"), timeout=20)

    # --- behaviours
    def drop_tcp(self, port):
        """Drops incoming TCP to `port` without an answer (a firewalled PC or phone):
        an nftables rule in this host's namespace. ARP and other ports still answer."""
        self.run("nft", "add", "table", "inet", "labdrop")
        self.run("nft", "add", "chain", "inet", "labdrop", "input",
                 "{ type filter hook input priority 0 ; policy accept ; }")
        self.run("nft", "add", "rule", "inet", "labdrop", "input", "tcp", "dport", str(port), "drop")

    def set_away(self, away):
        """Away (a phone in power save): the link goes down, so nothing answers, not
        even ARP. The service host's neighbour entry for it is removed on both
        changes, as monitoring cycles minutes apart would find it: gone while the
        host was away, and on its return no longer the unanswered entry that the
        last cycle's attempt left, which a cycle started at once would still find
        resolving and wait up to a second for its next ARP probe."""
        self.run("ip", "link", "set", "eth0", "down" if away else "up")
        svc = self.lab.service_host
        if svc:
            svc.run("ip", "neigh", "del", self.ip, "dev", "eth0", check=False)

    def stop_daemons(self):
        for d in reversed(self.daemons):
            d.stop()
        self.daemons.clear()


def wait_for(cond, limit, step=0.5):
    """The e2e harness's poll, slower by default: lab cycles take tens of seconds."""
    return _load_e2e_service_class().wait_for(cond, limit, step)


class LabService:
    """tarvo-service running inside a lab host, reached from a thread in that namespace."""

    def __init__(self, lab, host, workdir, env=None, args=None, db=None, port=None):
        harness = _load_e2e_service_class()
        env = dict(env or {})
        env.setdefault("TARVO_LAB_NETNS", "1")
        self.host = host
        self.caller = NetnsCaller(host.netns)
        self.svc = harness.Service(workdir, port=port, db=db, env=env, args=args,
                                   prefix=["ip", "netns", "exec", host.netns])
        self.url = self.svc.url
        self.port = self.svc.port
        self.db_path = self.svc.db_path
        self.proc = self.svc.proc

    def wait_listening(self, timeout=10):
        self.svc.wait_listening(timeout)
        return self

    def get(self, path, **kw):
        return self.caller(self.svc.get, path, **kw)

    def post(self, path, json=None, **kw):
        return self.caller(self.svc.post, path, json=json, **kw)

    def log(self):
        return self.svc.log()

    def stderr(self):
        return self.svc.stderr()

    def stop(self):
        try:
            self.svc.stop()
        finally:
            self.caller.close()


class Lab:
    def __init__(self, subnet="10.213.47", prefix_len=24):
        """subnet: the first three octets; prefix_len: the link's mask (23 makes
        <subnet>.0/23, whose upper half hosts get by full address)."""
        if os.geteuid() != 0:
            raise PermissionError("the lab needs root")
        cleanup_stale_labs()
        self.subnet = subnet
        self.prefix_len = prefix_len
        self.net = ipaddress.ip_network(f"{subnet}.0/{prefix_len}")
        self.prefix = f"tl{os.getpid()}x{os.urandom(2).hex()}"
        self.root = Path(tempfile.mkdtemp(prefix=f"{self.prefix}-"))
        self.switch = f"{self.prefix}-sw"
        self.hosts = {}
        self.gateway = None
        self.service_host = None
        self.dns_records = {}  # name -> ip
        self.services = []
        self.ghost = None
        self._lock = threading.Lock()
        self._closed = False
        self.capture = None
        OPEN_LABS.append(self)

    # --- building
    def __enter__(self):
        try:
            self._make_switch()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make_switch(self):
        sh("ip", "netns", "add", self.switch)
        sw = ["ip", "-n", self.switch]
        sh(*sw, "link", "set", "lo", "up")
        sh(*sw, "link", "add", "br0", "type", "bridge", "stp_state", "0", "mcast_snooping", "0")
        sh(*sw, "link", "set", "br0", "up")

    def add_host(self, name, octet, mac, hostname=None):
        """A namespace on the lab bridge with `mac` and <subnet>.<octet> (or the
        full address given) in the lab's subnet."""
        if name in self.hosts:
            raise ValueError(f"host {name} exists")
        h = Host(self, name, octet, mac, hostname)
        port = f"p-{name}"[:15]
        sh("ip", "netns", "add", h.netns)
        self.hosts[name] = h
        ns = ["ip", "-n", h.netns]
        sh(*ns, "link", "set", "lo", "up")
        sh("ip", "netns", "exec", h.netns, "sysctl", "-qw", "net.ipv4.ip_forward=0")
        sh("ip", "-n", self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", h.netns)
        sh("ip", "-n", self.switch, "link", "set", port, "master", "br0", "up")
        sh(*ns, "link", "set", "eth0", "address", h.mac)
        if ipaddress.ip_address(h.ip) not in self.net:
            raise ValueError(f"{h.ip} is outside {self.net}")
        sh(*ns, "addr", "add", f"{h.ip}/{self.prefix_len}", "dev", "eth0")
        sh(*ns, "link", "set", "eth0", "up")
        if hostname:
            self.dns_records[hostname.lower()] = h.ip
        return h

    def add_gateway(self, mac=MACS["tplink"], hostname="gateway.lab", http=True):
        """The router at .1: the lab's resolver (dnsmasq, started by start_dns) and,
        unless http is False, a TCP listener on 80. It forwards nothing."""
        self.gateway = self.add_host("gw", 1, mac, hostname)
        if http:
            self.gateway.tcp_listener(80)
        return self.gateway

    def add_service_host(self, octet=100, mac=MACS["service"], hostname="monitor.lab", name="svc"):
        """Where tarvo-service runs: default route via the gateway, the gateway as
        its resolver (a private /etc/resolv.conf that `ip netns exec` mounts)."""
        if not self.gateway:
            raise RuntimeError("add_gateway first")
        h = self.add_host(name, octet, mac, hostname)
        sh("ip", "-n", h.netns, "route", "add", "default", "via", self.gateway.ip)
        etc = ETC_NETNS / h.netns
        etc.mkdir(parents=True, exist_ok=True)
        (etc / "resolv.conf").write_text(f"nameserver {self.gateway.ip}\n")
        self.service_host = h
        self._start_capture(h)
        return h

    def _start_capture(self, h):
        """The discovery exchange (mDNS, SSDP, NetBIOS) as the service host sees it,
        kept for a failing test's evidence: heads of packets only, a large buffer so
        a burst is not lost to the capture itself, each packet written at once."""
        pcap = self.root / "svc-discovery.pcap"
        self.capture = h.spawn("tcpdump", ["tcpdump", "-i", "eth0", "-n", "-U", "-s", "512", "-B", "16384",
                                           "-Z", "root", "-w", pcap,
                                           "udp port 5353 or udp port 1900 or udp port 137"],
                               ready=lambda: "listening on eth0" in (h.dir("tcpdump") / "daemon.log").read_text())
        return pcap

    def save_evidence(self, dest):
        """Copies what tells why a test failed into `dest`: every service's log and
        standard error, every daemon's log (avahi, minidlna, nmbd, ...), the capture
        of the discovery exchange, and the service host's UDP counters (receive
        buffer drops show there)."""
        dest = Path(dest)
        dest.mkdir(parents=True, exist_ok=True)
        for i, s in enumerate(self.services):
            for path in (s.svc.log_path, s.svc.err_path):
                if path.exists():
                    shutil.copy(path, dest / f"service{i}-{path.name}")
        for path in sorted(self.root.rglob("*")):
            if path.is_file() and (path.suffix in (".log", ".pcap")):
                target = dest / "hosts" / path.relative_to(self.root)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(path, target)
        if self.service_host and (NETNS_DIR / self.service_host.netns).exists():
            counters = self.service_host.run("cat", "/proc/net/snmp", "/proc/net/netstat", check=False,
                                             capture=True)
            (dest / "svc-net-counters.txt").write_text(counters)

    def add_routed_address(self, octet):
        """An address in the lab /24 that the service host reaches through the
        gateway (held on the gateway's loopback): live, but never in the service
        host's neighbour table."""
        ip = f"{self.subnet}.{octet}"
        sh("ip", "-n", self.gateway.netns, "addr", "add", f"{ip}/32", "dev", "lo")
        sh("ip", "-n", self.service_host.netns, "route", "add", f"{ip}/32", "via", self.gateway.ip)
        return ip

    def start_dns(self):
        """dnsmasq on the gateway: A and PTR records of every named host, nothing
        forwarded (no upstream), unknown lab names and addresses NXDOMAIN."""
        gw = self.gateway
        d = gw.dir("dnsmasq")
        reverse = ".".join(reversed(self.subnet.split("."))) + ".in-addr.arpa"
        argv = ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                "--no-poll", "--bind-interfaces", f"--listen-address={gw.ip}", "--port=53",
                f"--pid-file={d}/dnsmasq.pid", "--user=root", "--group=root", "--log-facility=-",
                "--local=/lab/", f"--local=/{reverse}/", "--domain-needed", "--bogus-priv"]
        for name, ip in sorted(self.dns_records.items()):
            argv.append(f"--host-record={name},{ip}")
        return gw.spawn("dnsmasq", argv, ready=lambda: gw.listening(53, "udp"))

    def sent_packets(self, host):
        """Frames `host` has sent onto the lab link so far, every kind (ARP, TCP,
        UDP, multicast): what its switch port has received."""
        port = f"p-{host.name}"[:15]
        out = sh("ip", "netns", "exec", self.switch, "cat", f"/sys/class/net/{port}/statistics/rx_packets",
                 capture=True)
        return int(out.strip())

    def flush_neighbours(self, host):
        sh("ip", "-n", host.netns, "neigh", "flush", "all", check=False)

    # --- the service
    def start_service(self, workdir, host=None, wait=True, **kw):
        """tarvo-service inside `host` (the service host by default); returns a
        LabService whose get/post run inside that namespace."""
        h = host or self.service_host
        s = LabService(self, h, workdir, **kw)
        self.services.append(s)
        return s.wait_listening() if wait else s

    # --- teardown
    def close(self):
        with self._lock:
            if self._closed:
                return
            self._closed = True
        if self in OPEN_LABS:
            OPEN_LABS.remove(self)
        errors = []
        for s in self.services:
            try:
                s.stop()
            except Exception as e:  # keep tearing down
                errors.append(e)
        for h in self.hosts.values():
            try:
                h.stop_daemons()
            except Exception as e:
                errors.append(e)
        for ns in [h.netns for h in self.hosts.values()] + [self.switch]:
            if (NETNS_DIR / ns).exists():
                _kill_netns_pids(ns)
                sh("ip", "netns", "del", ns, check=False)
            shutil.rmtree(ETC_NETNS / ns, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)
        if errors:
            raise errors[0]


def first_hosts(lab):
    """The gateway and the first three hosts every lab starts with: an SSH host with a
    reverse name, a printer and a host without a name."""
    gw = lab.add_gateway()
    apple = lab.add_host("apple", 10, MACS["apple"], "johns-macbook.lab")
    apple.dropbear()
    printer = lab.add_host("printer", 20, MACS["hp"], "hp-officejet.lab")
    printer.tcp_listener(9100)
    ubnt = lab.add_host("ubnt", 30, MACS["ubiquiti"])
    return gw, apple, printer, ubnt


def standard_lab(lab):
    """The hosts the discovery tests expect; returns them by role."""
    gw, apple, printer, ubnt = first_hosts(lab)
    ubnt.dropbear()
    files = lab.add_host("files", 40, MACS["unknown"], "fileserver.lab")
    files.nginx()
    files.tcp_listener(445)
    files.nmbd("FILESERVER")
    svc = lab.add_service_host()
    # Live, but reached through the gateway: never in the service host's neighbour table.
    lab.ghost = lab.add_routed_address(60)
    lab.start_dns()
    return {"gw": gw, "apple": apple, "printer": printer, "ubnt": ubnt, "files": files, "svc": svc}
