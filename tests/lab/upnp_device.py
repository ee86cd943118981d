"""A UPnP device of our own for lab hosts: answers SSDP searches (UDP 1900) with
a LOCATION on its own HTTP port and serves its description there in one of a
few ways, hostile ones included. Every HTTP request is logged, one line each, to
requests.log in the working directory.
Usage: upnp_device.py <own ip> <http port> <mode> [friendly name]
modes: good, redirect (302 to a good description on the same host), slow (a
byte every 200 ms), huge (10 MB), laughs (an entity-expansion DOCTYPE)."""
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

own_ip, http_port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
friendly = sys.argv[4] if len(sys.argv) > 4 else f"Lab {mode}"


def description(name, model="LabModel 1"):
    return (f'<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major>'
            f'<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>'
            f'<friendlyName>{name}</friendlyName><manufacturer>Lab Devices</manufacturer>'
            f'<modelName>{model}</modelName><UDN>uuid:lab-{mode}</UDN></device></root>').encode()


LAUGHS = (b'<?xml version="1.0"?><!DOCTYPE root [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
          b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>'
          b'<root xmlns="urn:schemas-upnp-org:device-1-0"><device><friendlyName>&d;</friendlyName>'
          b'<modelName>Laughs</modelName></device></root>')


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open("requests.log", "a") as f:
            f.write(f"{self.path}\n")
        if mode == "redirect" and self.path == "/desc.xml":
            self.send_response(302)
            self.send_header("Location", f"http://{own_ip}:{http_port}/real.xml")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "huge":
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(10 * 1024 * 1024))
            self.end_headers()
            head = description(friendly)[:-len(b"</root>")] + b"<!--"
            try:
                self.wfile.write(head)
                chunk = b"x" * 65536
                for _ in range(160):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        body = LAUGHS if mode == "laughs" else description(friendly)
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if mode == "slow":
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.2)
            else:
                self.wfile.write(body)
        except OSError:
            pass


server = ThreadingHTTPServer((own_ip, http_port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 1900))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(own_ip)))
answer = (f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
          f"LOCATION: http://{own_ip}:{http_port}/desc.xml\r\nSERVER: Linux/6.1 UPnP/1.0 LabDevice/1.0\r\n"
          f"ST: upnp:rootdevice\r\nUSN: uuid:lab-{mode}::upnp:rootdevice\r\n\r\n").encode()
while True:
    data, peer = s.recvfrom(4096)
    if data.startswith(b"M-SEARCH"):
        s.sendto(answer, peer)
