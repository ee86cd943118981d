"""docs/openapi.yaml against itself, the route table and the running service."""
import json
import re

import jsonschema
import pytest

from openapi_check import METHODS, ROOT, ContractError, contract

ROUTES_CPP = ROOT / "src" / "main" / "routes.cpp"
ROUTE_RE = re.compile(r'r->(get|post|post_body)\s*\(\s*"([^"]+)"')
HTTP_METHODS = set(METHODS)

# Enough of the OpenAPI 3.1 structure to catch a malformed document without
# fetching the published meta-schema.
OPENAPI_SHAPE = {
    "type": "object",
    "required": ["openapi", "info", "paths"],
    "properties": {
        "openapi": {"type": "string", "pattern": r"^3\.1\.\d+$"},
        "jsonSchemaDialect": {"type": "string"},
        "info": {"type": "object", "required": ["title", "version"],
                 "properties": {"title": {"type": "string"}, "version": {"type": "string"}}},
        "servers": {"type": "array", "items": {"type": "object", "required": ["url"]}},
        "tags": {"type": "array", "items": {"type": "object", "required": ["name"]}},
        "paths": {
            "type": "object",
            "propertyNames": {"pattern": "^/"},
            "additionalProperties": {
                "type": "object",
                "propertyNames": {"enum": sorted(HTTP_METHODS) + ["parameters", "summary", "description"]},
                "properties": {"parameters": {"type": "array", "items": {"$ref": "#/$defs/parameter"}}},
                "additionalProperties": {"$ref": "#/$defs/operation"},
            },
        },
        "components": {"type": "object", "propertyNames": {
            "enum": ["schemas", "responses", "parameters", "examples", "requestBodies", "headers",
                     "securitySchemes", "links", "callbacks", "pathItems"]}},
    },
    "patternProperties": {"^x-": {}},
    "additionalProperties": False,
    "$defs": {
        "ref": {"type": "object", "required": ["$ref"], "properties": {"$ref": {"type": "string"}}},
        "parameter": {"anyOf": [{"$ref": "#/$defs/ref"}, {
            "type": "object", "required": ["name", "in", "schema"],
            "properties": {"in": {"enum": ["query", "header", "path", "cookie"]}, "required": {"type": "boolean"}},
            "if": {"properties": {"in": {"const": "path"}}},
            "then": {"required": ["required"], "properties": {"required": {"const": True}}}}]},
        "response": {"anyOf": [{"$ref": "#/$defs/ref"}, {
            "type": "object", "required": ["description"],
            "properties": {"content": {"type": "object", "additionalProperties": {
                "type": "object", "required": ["schema"]}}}}]},
        "operation": {
            "type": "object",
            "required": ["responses", "operationId"],
            "properties": {
                "operationId": {"type": "string"},
                "parameters": {"type": "array", "items": {"$ref": "#/$defs/parameter"}},
                "requestBody": {"type": "object", "required": ["content"]},
                "responses": {"type": "object", "minProperties": 1,
                              "propertyNames": {"pattern": "^([1-5][0-9]{2}|[1-5]XX|default)$"},
                              "additionalProperties": {"$ref": "#/$defs/response"}},
            },
        },
    },
}


def walk(node, path=()):
    if isinstance(node, dict):
        yield path, node
        for k, v in node.items():
            yield from walk(v, path + (k,))
    elif isinstance(node, list):
        for i, v in enumerate(node):
            yield from walk(v, path + (i,))


def documented_operations(doc):
    return {(m.upper(), p) for p, item in doc["paths"].items() for m in item if m in HTTP_METHODS}


def test_document_is_openapi_3_1_and_self_consistent():
    c = contract()
    doc = c.doc
    jsonschema.Draft202012Validator(OPENAPI_SHAPE).validate(doc)
    problems = []
    for path, node in walk(doc):
        ref = node.get("$ref")
        if isinstance(ref, str):
            try:
                c.at(ref)
            except (KeyError, IndexError, AssertionError):
                problems.append(f"{'/'.join(map(str, path))}: $ref {ref} does not resolve")
    for name, schema in doc["components"]["schemas"].items():
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as e:
            problems.append(f"schema {name}: {e.message}")
    ids = [op["operationId"] for item in doc["paths"].values() for m, op in item.items() if m in HTTP_METHODS]
    problems += [f"operationId {i} used twice" for i in set(ids) if ids.count(i) > 1]
    for template, item in doc["paths"].items():
        in_template = set(re.findall(r"\{([^}]+)\}", template))
        for m, op in item.items():
            if m not in HTTP_METHODS:
                continue
            params = [c.at(p["$ref"]) if "$ref" in p else p for p in item.get("parameters", []) + op.get("parameters", [])]
            declared = {p["name"] for p in params if p["in"] == "path"}
            if declared != in_template:
                problems.append(f"{m.upper()} {template}: path parameters {sorted(declared)}, template has "
                                f"{sorted(in_template)}")
    assert problems == []


def test_route_table_and_document_agree_both_ways():
    source = ROUTES_CPP.read_text()
    served = {("GET" if m == "get" else "POST", re.sub(r":(\w+)", r"{\1}", p)) for m, p in ROUTE_RE.findall(source)}
    assert len(served) == len(ROUTE_RE.findall(source)), "a route is registered twice"
    documented = documented_operations(contract().doc)
    assert sorted(served - documented) == [], "routes the document lacks"
    assert sorted(documented - served) == [], "documented routes the service lacks"


def test_running_service_serves_exactly_the_documented_methods(start_service):
    # With --dashboard, so its routes are there too (without it they answer 404).
    service = start_service(args=["--dashboard"])
    doc = contract().doc
    for template, item in doc["paths"].items():
        if any("access" in op.get("tags", []) for m, op in item.items() if m in HTTP_METHODS):
            continue  # only with a LAN listener: test_lan_access.py
        path = re.sub(r"\{[^}]+\}", "1", template)
        # No route takes DELETE, so the router names the methods it has for the path.
        r = service.session.delete(service.url + path, timeout=10)
        assert r.status_code == 405, template
        want = {m.upper() for m in item if m in HTTP_METHODS}
        if "GET" in want:
            want.add("HEAD")
        assert set(r.headers["allow"].split(",")) == want, template
    assert service.get("/api/not-a-route").status_code == 404


def body(obj):
    return json.dumps(obj).encode()


STATUS = {"version": "1.0.0", "uptimeSeconds": 0, "status": "running"}
EVENT = {"id": 1, "deviceId": "d", "eventType": "joined", "details": None, "timestamp": "2025-01-01T00:00:00+00:00"}


# Answers the checker must refuse: (method, path, status, content type, body).
@pytest.mark.parametrize("method,path,status,ctype,content", [
    pytest.param("GET", "/api/status", 200, "application/json",
                 body({"version": "1.0.0", "uptime": 0, "status": "running"}), id="renamed-member"),
    pytest.param("GET", "/api/status", 200, "application/json", body(dict(STATUS, extra=1)), id="extra-member"),
    pytest.param("GET", "/api/status", 200, "application/json",
                 body({"version": "1.0.0", "status": "running"}), id="missing-member"),
    pytest.param("GET", "/api/status", 200, "text/plain", body(STATUS), id="wrong-content-type"),
    pytest.param("GET", "/api/status", 404, "", b"", id="undocumented-status"),
    pytest.param("GET", "/api/devices/x/events", 200, "application/json",
                 body([dict(EVENT, details=3)]), id="wrong-type-in-list"),
    pytest.param("POST", "/api/diagnostics/ping", 415, "text/plain; charset=utf-8", b"nope",
                 id="frame-text-with-wrong-beginning"),
    pytest.param("POST", "/api/cloud/logout", 200, "application/json", b"{}", id="body-on-bare-status"),
    pytest.param("GET", "/api/nowhere", 200, "application/json", b"{}", id="undocumented-route"),
    pytest.param("DELETE", "/api/devices", 404, "", b"", id="known-path-wrong-method-not-405"),
    pytest.param("POST", "/index.html", 200, "text/html", b"<p>", id="dashboard-file-by-post"),
    pytest.param("GET", "/app.js", 200, "application/x-unknown", b"x", id="dashboard-file-undocumented-type"),
    pytest.param("GET", "/api/nowhere.html", 200, "text/html", b"<p>", id="dashboard-file-under-api"),
])
def test_checker_refuses_answers_that_break_the_document(method, path, status, ctype, content):
    with pytest.raises(ContractError):
        contract().check(method, path, status, ctype, content)


@pytest.mark.parametrize("method,path,status,ctype,content", [
    pytest.param("GET", "/api/status", 200, "application/json", body(STATUS), id="record"),
    pytest.param("HEAD", "/api/status", 200, "application/json", b"", id="head-of-get"),
    pytest.param("POST", "/api/scan", 409, "", b"", id="bare-status"),
    pytest.param("POST", "/api/alerts/x/read", 400, "text/plain; charset=utf-8", b"Invalid URL: x", id="frame-text"),
    pytest.param("GET", "/api/nowhere", 404, "", b"", id="no-route"),
    pytest.param("DELETE", "/api/devices", 405, "", b"", id="no-method"),
    pytest.param("GET", "/js/app.js", 200, "text/javascript; charset=utf-8", b"x()", id="dashboard-file"),
    pytest.param("GET", "/", 304, "", b"", id="dashboard-not-modified"),
])
def test_checker_accepts_documented_answers(method, path, status, ctype, content):
    contract().check(method, path, status, ctype, content)

