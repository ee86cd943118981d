"""mDNS and SSDP responders for lab hosts: avahi-daemon with static services and
minidlna. Each instance keeps its runtime, pid, database and log files in the
host's own directories (a private /run and services directory for avahi)."""
from pathlib import Path
from xml.sax.saxutils import escape


def avahi(host, host_name, services, instance=None, txt=()):
    """avahi-daemon on `host`, answering as `host_name`.local with the static
    services `services` ([("_ssh._tcp", 22), ...]) under one instance name
    (`instance`, else "<host_name> services"), each with the TXT strings `txt`."""
    d = host.dir("avahi")
    svc_dir = d / "services"
    svc_dir.mkdir(exist_ok=True)
    (d / "avahi-daemon.conf").write_text(f"""[server]
host-name={host_name}
domain-name=local
use-ipv4=yes
use-ipv6=no
enable-dbus=no
allow-interfaces=eth0
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
""")
    records = "".join(f"<txt-record>{escape(t)}</txt-record>" for t in txt)
    entries = "\n".join(f"  <service><type>{t}</type><port>{p}</port>{records}</service>" for t, p in services)
    (svc_dir / "lab.service").write_text(f"""<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>{escape(instance or host_name + " services")}</name>
{entries}
</service-group>
""")
    # A private /run (pid file, socket) and our own services directory, in a
    # mount namespace of this daemon only.
    script = (f"mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
              f"mount --bind {svc_dir} /etc/avahi/services && "
              f"exec avahi-daemon -f {d / 'avahi-daemon.conf'} --no-drop-root --no-chroot --no-rlimits")
    log = d / "daemon.log"

    def ready():
        text = log.read_text(errors="replace") if log.exists() else ""
        return "Server startup complete" in text and "successfully established" in text

    return host.spawn("avahi", ["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                      ready=ready, timeout=20)


def minidlna(host, friendly_name="Lab Media", port=8200, model_name=None):
    """minidlna on `host`: answers SSDP searches with its MediaServer device
    (whose description's modelName is `model_name` when given)."""
    d = host.dir("minidlna")
    for sub in ("media", "db", "log"):
        (d / sub).mkdir(exist_ok=True)
    conf = d / "minidlna.conf"
    conf.write_text(f"""media_dir={d / 'media'}
db_dir={d / 'db'}
log_dir={d / 'log'}
network_interface=eth0
port={port}
friendly_name={friendly_name}
inotify=no
notify_interval=900
""" + (f"model_name={model_name}\n" if model_name else ""))
    # Ready once both its sockets are bound: the HTTP one alone says nothing of
    # the SSDP socket that answers searches.
    return host.spawn("minidlna", ["minidlnad", "-f", conf, "-P", d / "minidlna.pid", "-S"],
                      ready=lambda: host.listening(port) and host.listening(1900, "udp"), timeout=20)


HOSTILE = Path(__file__).resolve().parent / "hostile_responder.py"


def hostile_responder(host, copies=1):
    """Answers every mDNS query and SSDP search that reaches `host` with
    `copies` rounds of malformed datagrams."""
    return host.spawn("hostile", ["python3", HOSTILE, host.ip, str(copies)],
                      ready=lambda: host.listening(5353, "udp") and host.listening(1900, "udp"))


UPNP_DEVICE = Path(__file__).resolve().parent / "upnp_device.py"


def upnp_device(host, mode, friendly_name=None, port=49152):
    """A UPnP device of our own on `host` (upnp_device.py): its description at
    http://<host>:<port>/desc.xml, served the way `mode` says. Returns the
    daemon; requests_log(host) lists the paths it was asked for."""
    argv = ["python3", UPNP_DEVICE, host.ip, str(port), mode] + ([friendly_name] if friendly_name else [])
    return host.spawn("upnp", argv, ready=lambda: host.listening(port) and host.listening(1900, "udp"))


def upnp_requests(host):
    log = host.dir("upnp") / "requests.log"
    return log.read_text().split() if log.exists() else []
