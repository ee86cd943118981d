"""Holds every answer the service gives in the e2e suite to docs/openapi.yaml.

The document is read and its schemas prepared once per process. `check_response`
matches a request to its operation by method and path template and validates the
status, the content type and the body; a request outside the documented operations
must get one of the frame's own answers listed under `x-frame-answers`.
"""
import atexit
import collections
import json
import os
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

import jsonschema
import requests.sessions
import yaml

ROOT = Path(__file__).resolve().parents[2]
DOCUMENT = ROOT / "docs" / "openapi.yaml"
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


class ContractError(AssertionError):
    pass


def _pointer(*parts):
    return "#/" + "/".join(str(p).replace("~", "~0").replace("/", "~1") for p in parts)


class Contract:
    def __init__(self, path=DOCUMENT):
        self.doc = yaml.safe_load(Path(path).read_text())
        self._validators = {}
        self._lock = threading.Lock()
        # (segments, template) per documented path; "{x}" matches one non-empty segment.
        self.templates = [(t[1:].split("/"), t) for t in self.doc["paths"]]

    def final_ref(self, ref):
        """Follows a chain of $refs to the pointer of the node they end at."""
        while "$ref" in self.at(ref):
            ref = self.at(ref)["$ref"]
        return ref

    def at(self, ref):
        assert ref.startswith("#/"), ref
        node = self.doc
        for part in ref[2:].split("/"):
            node = node[part.replace("~1", "/").replace("~0", "~")]
        return node

    def validator(self, ref):
        """A validator for the schema at `ref`, whose own $refs resolve in the whole document."""
        with self._lock:
            v = self._validators.get(ref)
            if v is None:
                # The document itself is the root schema, so "#/components/..." resolves;
                # its OpenAPI members are unknown keywords and ignored.
                root = dict(self.doc)
                root["$ref"] = ref
                root["$schema"] = "https://json-schema.org/draft/2020-12/schema"
                v = jsonschema.Draft202012Validator(root)
                self._validators[ref] = v
            return v

    def match_path(self, path):
        # Split as the router does: "/api/status/" has an empty third segment.
        if not path.startswith("/"):
            return None
        segs = path[1:].split("/")
        for tsegs, template in self.templates:
            if len(tsegs) != len(segs):
                continue
            if all((t.startswith("{") and s) or t == s for t, s in zip(tsegs, segs)):
                return template
        return None

    def operation(self, method, path):
        """(template, operation or None); template None for a path outside the document."""
        template = self.match_path(path)
        if template is None:
            return None, None
        item = self.doc["paths"][template]
        op = item.get(method.lower())
        if op is None and method.upper() == "HEAD":
            op = item.get("get")
        return template, op

    def check_answer(self, where, response_ref, status, content_type, body, head=False):
        response_ref = self.final_ref(response_ref)
        resp = self.at(response_ref)
        content = resp.get("content")
        if not content:
            if body:
                raise ContractError(f"{where}: {status} is documented without a body, got {body[:200]!r}")
            return
        if not content_type:
            # A bare status: only text answers that allow the empty text.
            if "text/plain" not in content:
                raise ContractError(f"{where}: {status} without a content type, documented {sorted(content)}")
            media = "text/plain"
        else:
            media = content_type.split(";")[0].strip().lower()
            if media not in content:
                raise ContractError(f"{where}: {status} answered {content_type!r}, documented {sorted(content)}")
        if head:
            return
        if media == "application/json":
            try:
                value = json.loads(body)
            except ValueError as e:
                raise ContractError(f"{where}: {status} body is not JSON ({e}): {body[:200]!r}") from None
        else:
            value = body.decode("utf-8", errors="replace")
        schema_ref = response_ref + "/content/" + media.replace("/", "~1") + "/schema"
        errors = sorted(self.validator(schema_ref).iter_errors(value), key=lambda e: list(e.absolute_path))
        if errors:
            lines = [f"  at {'/'.join(map(str, e.absolute_path)) or '(root)'}: {e.message}" for e in errors[:5]]
            raise ContractError(f"{where}: {status} body does not fit the document:\n" + "\n".join(lines))

    def check(self, method, path, status, content_type, body, preflight=False):
        """Raises ContractError when the answer is not what the document says."""
        method = method.upper()
        where = f"{method} {path}"
        template, op = self.operation(method, path)
        code = str(status)
        # A LAN listener's sign-in answers any request before routing.
        if code == "401" and not preflight and (op is None or code not in op["responses"]):
            self.check_answer(where, _pointer("x-frame-answers", "signInRequired"), status, content_type, body,
                              head=method == "HEAD")
            return
        if op is not None and not preflight:
            if code not in op["responses"]:
                raise ContractError(f"{where}: status {code} is not documented for {template} "
                                    f"(documented: {', '.join(op['responses'])})")
            name = method.lower() if method.lower() in self.doc["paths"][template] else "get"
            ref = _pointer("paths", template, name, "responses", code)
            # HEAD answers carry no body; status and content type are held to the GET operation.
            self.check_answer(where, ref, status, content_type, body, head=method == "HEAD")
            return
        # The dashboard's files (with --dashboard): outside /api/, GET and HEAD only.
        if (not preflight and template is None and not path.startswith("/api/") and method in ("GET", "HEAD")
                and code in ("200", "304")):
            name = "file" if code == "200" else "notModified"
            self.check_answer(where, _pointer("x-dashboard-files", name), status, content_type, body,
                              head=method == "HEAD")
            return
        # Outside the documented operations: only the frame's own answers.
        if preflight:
            allowed = {"200": "preflight"}
        elif template is None:
            allowed = {"404": "unknownPath"}
            if not path.startswith("/api/"):
                allowed["405"] = "methodNotAllowed"  # a dashboard file by another method
        else:
            allowed = {"405": "methodNotAllowed"}
        for code_, name in (("400", "badRequest"), ("403", "forbidden"), ("431", "headersTooLarge")):
            allowed[code_] = name
        if code not in allowed:
            raise ContractError(f"{where}: status {code} for a request outside the documented operations "
                                f"(path {'unknown' if template is None else template})")
        self.check_answer(where, _pointer("x-frame-answers", allowed[code]), status, content_type, body)


_contract = None
_contract_lock = threading.Lock()


def contract():
    global _contract
    with _contract_lock:
        if _contract is None:
            _contract = Contract()
        return _contract


# TARVO_CONTRACT_REPORT=FILE: which documented answers the run exercised, and the time
# the checks took, written at exit (to find parts of the document no test reaches).
_seen = collections.Counter()
_check_seconds = [0.0]


def _write_report(path):
    c = contract()
    lines = [f"checks took {_check_seconds[0]:.2f} s for {sum(_seen.values())} answers"]
    for template, item in c.doc["paths"].items():
        for method, op in item.items():
            if method in METHODS:
                for code in op["responses"]:
                    n = _seen.get((method.upper(), template, code), 0)
                    lines.append(f"{n:6d}  {method.upper():4} {template} {code}")
    Path(path).write_text("\n".join(lines) + "\n")


if os.environ.get("TARVO_CONTRACT_REPORT"):
    atexit.register(_write_report, os.environ["TARVO_CONTRACT_REPORT"])

# Base URLs of running services; answers from anything else (the fakes) are not checked.
_services = set()
_violations = []


def watch_service(url):
    _services.add(url.rstrip("/"))


def forget_service(url):
    _services.discard(url.rstrip("/"))


def check_response(resp, *args, **kwargs):
    """requests response hook: holds a service's answer to the document."""
    req = resp.request
    parts = urlsplit(req.url)
    if f"{parts.scheme}://{parts.netloc}" not in _services:
        return resp
    preflight = req.method.upper() == "OPTIONS" and any(
        k.lower() == "access-control-request-method" for k in req.headers)
    started = time.perf_counter()
    try:
        c = contract()
        c.check(req.method, parts.path, resp.status_code, resp.headers.get("content-type", ""),
                resp.content, preflight=preflight)
        method = "GET" if req.method.upper() == "HEAD" else req.method.upper()
        _seen[(method, c.match_path(parts.path), str(resp.status_code))] += 1
    except ContractError as e:
        # On the test's own thread the error fails the test where it happened; a
        # worker thread may swallow it, so it is kept for the test's teardown.
        if threading.current_thread() is not threading.main_thread():
            _violations.append(str(e))
        raise
    finally:
        _check_seconds[0] += time.perf_counter() - started
    return resp


def take_violations():
    """The failures raised on worker threads since the last call."""
    out = list(_violations)
    _violations.clear()
    return out


def install():
    """Every requests session made from now on carries the check (requests.get included)."""
    if getattr(requests.sessions.default_hooks, "_contract", False):
        return
    plain = requests.sessions.default_hooks

    def hooks():
        h = plain()
        h["response"].append(check_response)
        return h

    hooks._contract = True
    requests.sessions.default_hooks = hooks
