"""A small stand-in for the cloud service, on 127.0.0.1 only.

Accounts, access tokens that expire, refresh tokens, networks and device sync,
with switches that make chosen routes refuse, hang or answer malformed bodies.
Every request is recorded (method, path, headers, parsed body) for the tests.

    fake = CloudFake().start()
    fake.url          # http://127.0.0.1:PORT/cloud/api
    fake.add_account("a@b.c", "pw")
    fake.mode["/auth/refresh"] = "refuse"   # or "hang", "malformed", "nonjson", "garbled-error"
    fake.stop()

Run alone: python3 cloud_fake.py [PORT]
"""
import itertools
import json
import secrets
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

API = "/cloud/api"


class CloudFake:
    def __init__(self, port=0, expires_in=3600):
        self.lock = threading.Lock()
        self.accounts = {}       # email -> {"id", "password"}
        self.access = {}         # token -> {"user", "expires"}
        self.refresh = {}        # token -> user id
        self.networks = []       # {"id", "name", "ssid", "bssid", "owner", ...}
        self.synced = {}         # network id -> set of localIds seen
        self.requests = []
        self.issued = []         # every token handed out
        self.expires_in = expires_in
        self.mode = {}           # path pattern -> switch
        self.hang_seconds = 40
        self._ids = itertools.count(1)
        self._stop = threading.Event()
        self.server = ThreadingHTTPServer(("127.0.0.1", port), _handler(self))
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}{API}"
        self.thread = None

    # ---- control -------------------------------------------------------------
    def start(self):
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self._stop.set()
        self.server.shutdown()
        self.server.server_close()

    def add_account(self, email, password):
        with self.lock:
            uid = f"user-{next(self._ids)}"
            self.accounts[email] = {"id": uid, "password": password}
            return uid

    def add_network(self, owner_email, name, ssid=None, bssid=None):
        with self.lock:
            nid = f"net-{next(self._ids)}"
            n = {"id": nid, "name": name, "owner": self.accounts[owner_email]["id"]}
            if ssid is not None:
                n["ssid"] = ssid
            if bssid is not None:
                n["bssid"] = bssid
            self.networks.append(n)
            return nid

    def expire_access_tokens(self):
        with self.lock:
            for t in self.access.values():
                t["expires"] = 0

    def revoke_all(self):
        with self.lock:
            self.access.clear()
            self.refresh.clear()

    def calls(self, path=None):
        with self.lock:
            return [r for r in self.requests if path is None or r["path"] == path]

    # ---- tokens --------------------------------------------------------------
    def _issue(self, uid):
        access = "at-" + secrets.token_hex(12)
        refresh = "rt-" + secrets.token_hex(12)
        self.access[access] = {"user": uid, "expires": time.time() + self.expires_in}
        self.refresh[refresh] = uid
        self.issued += [access, refresh]
        email = next(e for e, a in self.accounts.items() if a["id"] == uid)
        return {"accessToken": access, "refreshToken": refresh, "expiresIn": self.expires_in,
                "user": {"id": uid, "email": email, "createdAt": "2025-01-01T00:00:00Z"}}

    def _user_of(self, headers):
        auth = headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        t = self.access.get(auth[len("Bearer "):])
        if not t or t["expires"] < time.time():
            return None
        return t["user"]

    # ---- routes --------------------------------------------------------------
    def handle(self, method, path, headers, body):
        """Returns (status, json-able body or raw bytes)."""
        with self.lock:
            if method == "POST" and path == "/auth/login":
                a = self.accounts.get(body.get("email"))
                if not a or a["password"] != body.get("password"):
                    return 401, {"error": "Invalid credentials"}
                return 200, self._issue(a["id"])
            if method == "POST" and path == "/auth/register":
                email, pw = body.get("email"), body.get("password")
                if not email or not pw:
                    return 400, {"error": "Email and password required"}
                if email in self.accounts:
                    return 409, {"error": "Email already registered"}
                uid = f"user-{next(self._ids)}"
                self.accounts[email] = {"id": uid, "password": pw}
                return 201, self._issue(uid)
            if method == "POST" and path == "/auth/refresh":
                uid = self.refresh.pop(body.get("refresh_token"), None)
                if uid is None:
                    return 401, {"error": "Invalid refresh token"}
                return 200, self._issue(uid)
            uid = self._user_of(headers)
            if uid is None:
                return 401, {"error": "Unauthorized"}
            if method == "GET" and path == "/auth/me":
                email = next(e for e, a in self.accounts.items() if a["id"] == uid)
                return 200, {"id": uid, "email": email, "plan": "free"}
            if method == "GET" and path == "/networks":
                mine = [{k: v for k, v in n.items() if k != "owner"} for n in self.networks if n["owner"] == uid]
                return 200, {"networks": mine}
            if method == "POST" and path == "/networks":
                n = {"id": f"net-{next(self._ids)}", "owner": uid, "createdAt": "2025-01-01T00:00:00Z"}
                for k in ("name", "ssid", "bssid", "gatewayIp", "subnet", "location"):
                    n[k] = body.get(k)
                self.networks.append(n)
                return 201, {k: v for k, v in n.items() if k != "owner"}
            parts = path.split("/")
            if method == "POST" and len(parts) == 4 and parts[1] == "networks" and parts[3] == "sync":
                n = next((n for n in self.networks if n["id"] == parts[2] and n["owner"] == uid), None)
                if n is None:
                    return 404, {"error": "Network not found"}
                devices = body.get("devices", [])
                seen = self.synced.setdefault(n["id"], set())
                new = sum(1 for d in devices if d["localId"] not in seen)
                seen.update(d["localId"] for d in devices)
                offline = sum(1 for d in devices if not d.get("isOnline", True))
                return 200, {"synced": len(devices), "newDevices": new, "offlineDevices": offline}
            return 404, {"error": "Not found"}

    def switch_for(self, path):
        for pattern, m in self.mode.items():
            if pattern == path or (pattern.endswith("*") and path.startswith(pattern[:-1])):
                return m
        return None


def _handler(fake):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _serve(self, method):
            if not self.path.startswith(API):
                return self._send(404, {"error": "Not found"})
            path = self.path[len(API):]
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n) if n else b""
            try:
                body = json.loads(raw) if raw else {}
            except ValueError:
                body = {"_unparsed": raw.decode(errors="replace")}
            with fake.lock:
                fake.requests.append({"method": method, "path": path, "headers": dict(self.headers),
                                      "body": body, "content_type": self.headers.get("Content-Type")})
            switch = fake.switch_for(path)
            if switch == "refuse":
                return self._send(401, {"error": "Refused by test"})
            if switch == "hang":
                # Status line and headers, then nothing: the reply never completes.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.flush()
                fake._stop.wait(fake.hang_seconds)
                self.close_connection = True
                return
            if switch == "nonjson":
                return self._send(400, b"<html>Bad Request</html>", ctype="text/html")
            if switch and switch.startswith("status-"):
                # A cloud (or a proxy in front of it) answering with that status.
                return self._send(int(switch[7:]), {"error": "Answered by test"})
            if switch == "garbled-error":
                return self._send(500, {"message": "no error member"})
            status, out = fake.handle(method, path, self.headers, body if isinstance(body, dict) else {})
            if switch == "malformed" and 200 <= status < 300:
                # The record without one required member.
                if isinstance(out, dict):
                    out = dict(out)
                    for k in ("expiresIn", "email", "networks", "offlineDevices", "id"):
                        if k in out:
                            del out[k]
                            break
            return self._send(status, out)

        def _send(self, status, out, ctype="application/json"):
            data = out if isinstance(out, bytes) else json.dumps(out).encode()
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self._serve("GET")

        def do_POST(self):
            self._serve("POST")

    return Handler


if __name__ == "__main__":
    import sys
    f = CloudFake(port=int(sys.argv[1]) if len(sys.argv) > 1 else 0).start()
    print(f.url, flush=True)
    try:
        f.thread.join()
    except KeyboardInterrupt:
        f.stop()
