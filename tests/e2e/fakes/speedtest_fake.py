"""A small stand-in for the speed-test service, for tests and the benchmark.

Serves GET /__down?bytes=N (N zero bytes), GET /cdn-cgi/trace (a short text) and
accepts POST /__up (reads the whole body). Every request is recorded.

Switches:
  half_bytes     -- /__down sends only N // 2 bytes (with a matching Content-Length)
  down_rate      -- bytes per second to pace /__down at (None: as fast as possible)
  hold_trace_body -- /cdn-cgi/trace sends its headers, then waits (up to that many
                    seconds) for the client to hang up before sending the body;
                    the record says whether the client left before the body.
  trace_plan     -- one entry per /cdn-cgi/trace request in arrival order: a number
                    of seconds to wait before answering, or "drop" to close the
                    connection without any answer (past its end: answer at once)
  delay          -- seconds every answer waits before its status line (stands in for
                    link delay where the kernel has no netem)
  down_stall_after -- /__down sends this many bytes of its body, then nothing more
                    until the client leaves (up to 60 s); the record has t_stalled
                    and t_client_left

Run alone: python3 speedtest_fake.py --host 10.0.0.1 --port 8080 [--half]
"""
import argparse
import select
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

TRACE_BODY = b"fl=0f0\nh=speed.test\nip=127.0.0.1\nts=0\nvisit_scheme=http\ncolo=LAB\n"
CHUNK = 64 * 1024


class Record(dict):
    """One request: method, path, query, headers, body_len, body_all_zero, t_start, t_end, ..."""


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # keep test output clean
        pass

    def _record(self, **kw):
        rec = Record(method=self.command, path=urlsplit(self.path).path, query=parse_qs(urlsplit(self.path).query),
                     headers={k.lower(): v for k, v in self.headers.items()}, peer=self.client_address,
                     t_start=time.monotonic(), **kw)
        with self.server.lock:
            self.server.requests.append(rec)
        return rec

    def do_GET(self):
        rec = self._record()
        if self.server.delay:
            time.sleep(self.server.delay)
        if rec["path"] == "/__down":
            self._down(rec)
        elif rec["path"] == "/cdn-cgi/trace":
            self._trace(rec)
        else:
            self._send_simple(404, b"not found")
        rec["t_end"] = time.monotonic()

    def do_POST(self):
        rec = self._record()
        length = int(self.headers.get("Content-Length", "0") or 0)
        got, zero = 0, True
        while got < length:
            part = self.rfile.read(min(CHUNK, length - got))
            if not part:
                break
            got += len(part)
            zero = zero and part.count(0) == len(part)
        rec["body_len"] = got
        rec["body_all_zero"] = zero
        if self.server.delay:
            time.sleep(self.server.delay)
        self._send_simple(200 if rec["path"] == "/__up" else 404, b"")
        rec["t_end"] = time.monotonic()

    def _send_simple(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _down(self, rec):
        try:
            asked = int(rec["query"].get("bytes", ["0"])[0])
        except ValueError:
            asked = 0
        n = asked // 2 if self.server.half_bytes else asked
        rec["bytes_sent"] = 0
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        zeros = bytes(CHUNK)
        rate = self.server.down_rate
        t0 = time.monotonic()
        rec["t_body_start"] = t0
        sent = 0
        try:
            while sent < n:
                k = min(CHUNK, n - sent)
                self.wfile.write(zeros[:k])
                sent += k
                rec["bytes_sent"] = sent
                stall = self.server.down_stall_after
                if stall is not None and sent >= stall:
                    self.wfile.flush()
                    rec["t_stalled"] = time.monotonic()
                    r, _, _ = select.select([self.connection], [], [], 60)
                    rec["t_client_left"] = time.monotonic() if r else None
                    self.close_connection = True
                    break
                if rate:
                    ahead = sent / rate - (time.monotonic() - t0)
                    if ahead > 0:
                        time.sleep(ahead)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        rec["t_body_end"] = time.monotonic()

    def _trace(self, rec):
        with self.server.lock:
            index = sum(1 for q in self.server.requests if q["path"] == "/cdn-cgi/trace") - 1
        plan = self.server.trace_plan
        step = plan[index] if index < len(plan) else 0
        if step == "drop":
            self.close_connection = True
            return
        time.sleep(step)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(TRACE_BODY)))
        self.end_headers()
        self.wfile.flush()
        hold = self.server.hold_trace_body
        if hold:
            # Readable with nothing to read means the client closed its side.
            r, _, _ = select.select([self.connection], [], [], hold)
            left = bool(r) and self.connection.recv(1, 0x40) == b""  # MSG_DONTWAIT
            rec["left_before_body"] = left
            if left:
                self.close_connection = True
                return
        try:
            self.wfile.write(TRACE_BODY)
        except (BrokenPipeError, ConnectionResetError):
            pass


class FakeSpeedServer:
    def __init__(self, host="127.0.0.1", port=0, half_bytes=False, down_rate=None, hold_trace_body=None,
                 trace_plan=(), delay=0.0, down_stall_after=None):
        self.httpd = ThreadingHTTPServer((host, port), _Handler)
        self.httpd.daemon_threads = True
        self.httpd.requests = []
        self.httpd.lock = threading.Lock()
        self.httpd.half_bytes = half_bytes
        self.httpd.down_rate = down_rate
        self.httpd.hold_trace_body = hold_trace_body
        self.httpd.trace_plan = list(trace_plan)
        self.httpd.delay = delay
        self.httpd.down_stall_after = down_stall_after
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    @property
    def url(self):
        host, port = self.httpd.server_address[:2]
        return f"http://{host}:{port}"

    @property
    def requests(self):
        with self.httpd.lock:
            return list(self.httpd.requests)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SilentServer:
    """Accepts connections, reads what they send and never answers. Records each
    connection and whether the client closed it."""

    def __init__(self, host="127.0.0.1"):
        import socket
        self.sock = socket.create_server((host, 0))
        self.lock = threading.Lock()
        self.conns = []  # [{"received": bytes, "closed": bool}]
        self.thread = threading.Thread(target=self._accept, daemon=True)

    @property
    def url(self):
        host, port = self.sock.getsockname()[:2]
        return f"http://{host}:{port}"

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            rec = {"received": 0, "closed": False}
            with self.lock:
                self.conns.append(rec)
            threading.Thread(target=self._hold, args=(c, rec), daemon=True).start()

    def _hold(self, c, rec):
        with c:
            while True:
                try:
                    part = c.recv(65536)
                except OSError:
                    part = b""
                if not part:
                    break
                rec["received"] += len(part)
        with self.lock:
            rec["closed"] = True

    def connections(self):
        with self.lock:
            return [dict(r) for r in self.conns]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.sock.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--half", action="store_true")
    ap.add_argument("--delay-ms", type=float, default=0.0)
    a = ap.parse_args()
    srv = FakeSpeedServer(a.host, a.port, half_bytes=a.half, delay=a.delay_ms / 1000)
    print(f"listening {srv.url}", flush=True)
    srv.httpd.serve_forever()


if __name__ == "__main__":
    main()
