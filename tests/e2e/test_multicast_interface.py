"""The mDNS queries and the SSDP search leave on the default route's interface, not
on the interface the system's routes pick for multicast (a VPN, Docker or Hyper-V
adapter on a desktop).

Two veth pairs in the suite's private namespace, both ends of each here and up, so
what is sent on one end is seen there and goes nowhere else: `tarvoda0` carries the
default route, `tarvodb0` a route to 224.0.0.0/4 that the system would otherwise
use for multicast. The frames each link sends are read from a packet socket."""
import socket
import struct
import subprocess
import threading

import pytest

LINKS = {"tarvoda0": ("10.78.0.2/24", ["default", "via", "10.78.0.1"]),
         "tarvodb0": ("10.79.0.2/24", ["224.0.0.0/4"])}
GROUPS = {("224.0.0.251", 5353): "mdns", ("239.255.255.250", 1900): "ssdp"}
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


@pytest.fixture
def two_links():
    for link, (addr, route) in LINKS.items():
        for c in (["ip", "link", "add", link, "type", "veth", "peer", "name", link + "p"],
                  ["ip", "addr", "add", addr, "dev", link],
                  ["ip", "link", "set", link + "p", "up"],
                  ["ip", "link", "set", link, "up"],
                  ["ip", "route", "add", *route, "dev", link]):
            subprocess.run(c, check=True)
    yield list(LINKS)
    for link in LINKS:
        subprocess.run(["ip", "link", "del", link], check=False)


class Sent:
    """Counts the UDP datagrams to the two discovery groups that `link` sends."""

    def __init__(self, link):
        self.counts = {"mdns": 0, "ssdp": 0}
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind((link, 0))
        self.sock.settimeout(0.2)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        while not self.done.is_set():
            try:
                frame, addr = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            if addr[2] != PACKET_OUTGOING or len(frame) < 42 or frame[12:14] != b"\x08\x00":
                continue
            ihl = (frame[14] & 0x0F) * 4
            if frame[23] != 17:  # UDP
                continue
            dst = socket.inet_ntoa(frame[30:34])
            (port,) = struct.unpack("!H", frame[14 + ihl + 2:14 + ihl + 4])
            kind = GROUPS.get((dst, port))
            if kind:
                self.counts[kind] += 1

    def stop(self):
        self.done.set()
        self.thread.join(5)
        self.sock.close()
        return self.counts


def test_queries_leave_on_the_default_route_interface(start_service, two_links):
    default, other = two_links
    # Without our choice the system would send to the groups on the other link.
    route = subprocess.run(["ip", "route", "get", "224.0.0.251"], capture_output=True, text=True).stdout
    assert f"dev {other}" in route, route
    sent = {link: Sent(link) for link in two_links}
    try:
        # A quick sweep: 254 addresses that nobody answers on a link that ends here.
        svc = start_service(args=["--scan-concurrency", "64"])
        r = svc.post("/api/scan", timeout=60)
        assert r.status_code == 200, svc.log()
    finally:
        counts = {link: s.stop() for link, s in sent.items()}
    # 29 mDNS queries and one SSDP search, all on the default route's link.
    assert counts[default] == {"mdns": 29, "ssdp": 1}, counts
    assert counts[other] == {"mdns": 0, "ssdp": 0}, counts
