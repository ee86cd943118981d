"""Answers mDNS queries (UDP 5353) and SSDP searches (UDP 1900) with malformed
datagrams only: pointer loops, forward pointers, pointers into the header,
truncated records, impossible counts, over-long names, oversized and binary
junk. Usage: hostile_responder.py <own ip> <rounds per request>"""
import select
import socket
import struct
import sys

own_ip, rounds = sys.argv[1], int(sys.argv[2])
RESP = 0x8400


def hdr(qd, an, ns, ar):
    return struct.pack(">HHHHHH", 0, RESP, qd, an, ns, ar)


def labels(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts)


ptr_rr = b"\x00\x0c\x00\x01\x00\x00\x00\x78"
MDNS_JUNK = [
    hdr(0, 1, 0, 0) + b"\xc0\x0c" + ptr_rr + b"\x00\x02\xc0\x0c",                     # pointer to itself
    hdr(0, 1, 0, 0) + labels(b"loop") + b"\xc0\x0c" + ptr_rr + b"\x00\x02\xc0\x0c",    # back into its own name
    hdr(0, 1, 0, 0) + b"\xc0\x20" + ptr_rr + b"\x00\x02\xc0\x0c" + labels(b"_ipp", b"_tcp", b"local") + b"\0",
    hdr(0, 1, 0, 0) + labels(b"_ipp", b"_tcp", b"local") + b"\0" + ptr_rr + b"\x00\x02\xc0\x03",  # into header
    hdr(0, 0xFFFF, 0xFFFF, 0xFFFF) + labels(b"_ssh", b"_tcp", b"local") + b"\0" + ptr_rr + b"\x00\x00",
    hdr(0, 1, 0, 0) + labels(*[b"a" * 63] * 5) + b"\0" + ptr_rr + b"\x00\x00",          # name over 255 bytes
    hdr(0, 2, 0, 0) + labels(b"_airplay", b"_tcp", b"local") + b"\0" + ptr_rr + b"\x00\x02\xc0\x0c"
    + labels(b"x"),                                                                       # truncated record
    hdr(0, 1, 0, 0) + b"\x41x\0" + ptr_rr + b"\x00\x00",                                 # reserved label type
    b"\x00" * 11,                                                                         # shorter than a header
]
# Larger than the listener's buffer; sent once, so the flood does not crowd out
# the real responders' answers in the listener's socket buffer.
OVERSIZED = hdr(0, 1, 0, 0) + b"\xff" * 9000
SSDP_JUNK = [
    b"\xff\xfe\x00binary",
    b"NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nUSN: uuid:hostile\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nSERVER: hostile\r\n\r\n",                                      # neither USN nor ST
    b"HTTP/1.1 200 OK\r\n" + b":" * 2500,
    b"HTTP/1.1 200 OK\r\nUSN:\r\nST:\r\n" + b"\xc3" * 100 + b"\r\n",
    b"",
]


def bind(port, group):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + socket.inet_aton(own_ip))
    return s


sent_oversized = False
mdns = bind(5353, "224.0.0.251")
ssdp = bind(1900, "239.255.255.250")
while True:
    ready, _, _ = select.select([mdns, ssdp], [], [])
    for s in ready:
        data, src = s.recvfrom(65535)
        if src[0] == own_ip:
            continue
        junk = MDNS_JUNK if s is mdns else SSDP_JUNK
        if not sent_oversized:
            junk = junk + [OVERSIZED]
            sent_oversized = True
        for _ in range(rounds):
            for j in junk:
                try:
                    s.sendto(j, src)
                except OSError:
                    pass
        print(f"{'mdns' if s is mdns else 'ssdp'} junk to {src[0]}:{src[1]}", flush=True)
