#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "http/request.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

using namespace tarvo::http;
namespace asio = boost::asio;

namespace {

Handler tag(std::string name) {
  return [name](Request& r) -> asio::awaitable<Response> {
    std::string body = name;
    for (auto& p : r.raw_params) body += "|" + p;
    co_return Response{200, "text/plain", body, {}};
  };
}

Router table() {
  Router r;
  r.get("/api/status", tag("status"));
  r.get("/api/devices", tag("devices"));
  r.get("/api/devices/:id", tag("device"));
  r.post_body("/api/devices/:id/block", tag("block"));
  r.post("/api/alerts/:id/read", tag("read"));
  r.post("/api/alerts/read-all", tag("read-all"));
  return r;
}

Response run(const Router& router, Request req, std::string host = "127.0.0.1:1", bool preflight = false) {
  asio::io_context ioc;
  Response out;
  asio::co_spawn(ioc, dispatch(router, req, host, preflight), [&](std::exception_ptr, Response r) { out = r; });
  ioc.run();
  return out;
}

Request req(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

std::string header_value(const Response& r, std::string_view name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

}  // namespace

TEST(Router, MatchesMethodAndPath) {
  Router r = table();
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
  } cases[] = {
      {"GET", "/api/status", 200, "status"},
      {"HEAD", "/api/status", 200, "status"},
      {"GET", "/api/devices", 200, "devices"},
      {"GET", "/api/devices/aabbcc", 200, "device|aabbcc"},
      {"GET", "/api/devices/a%20b", 200, "device|a%20b"},  // raw until an extractor decodes it
      {"POST", "/api/devices/x/block", 200, "block|x"},
      {"POST", "/api/alerts/read-all", 200, "read-all"},
      {"POST", "/api/alerts/7/read", 200, "read|7"},
      {"DELETE", "/api/devices", 405, ""},
      {"POST", "/api/status", 405, ""},
      {"GET", "/api/alerts/read-all", 405, ""},
      {"POST", "/api/devices", 405, ""},
      {"GET", "/api/nothing", 404, ""},
      {"GET", "/api/devices/", 404, ""},
      {"GET", "/api/devices/a/b", 404, ""},
      {"GET", "/api/devices//block", 404, ""},
      {"GET", "/", 404, ""},
      {"GET", "", 404, ""},
      {"GET", "/API/STATUS", 404, ""},
  };
  for (const auto& c : cases) {
    Response res = run(r, req(c.method, c.path));
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(header_value(res, "access-control-allow-origin"), "*");
  }
}

TEST(Router, PreflightAnsweredByPolicyForAnyPath) {
  Router r = table();
  for (const char* path : {"/api/status", "/nowhere", "/api/devices/x/block"}) {
    Response res = run(r, req("OPTIONS", path), "localhost", true);
    EXPECT_EQ(res.status, 200u) << path;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(header_value(res, "access-control-allow-methods"), "*");
    EXPECT_EQ(header_value(res, "access-control-allow-headers"), "*");
    EXPECT_EQ(header_value(res, "vary"), "origin, access-control-request-method, access-control-request-headers");
  }
}

TEST(Router, ForeignHostRefused) {
  Router r = table();
  struct Case {
    const char* host;
    unsigned status;
  } cases[] = {{"127.0.0.1:48081", 200}, {"localhost", 200},  {"LOCALHOST:1", 200},  {"127.1.2.3", 200},
               {"[::1]:48081", 200},     {"", 200},           {"evil.example", 403}, {"10.0.0.1:48081", 403},
               {"localhost.evil", 403},  {"127.0.0.1.nip.io", 403}, {"[::2]", 403}, {"localhost:x", 403}};
  for (const auto& c : cases) EXPECT_EQ(run(r, req("GET", "/api/status"), c.host).status, c.status) << c.host;
  EXPECT_EQ(run(r, req("OPTIONS", "/api/status"), "evil.example", true).status, 403u);
}

TEST(Extractors, PathParameters) {
  Request r;
  r.raw_params = {"a%2Fb%20c"};
  EXPECT_EQ(*path_text(r), "a/b c");
  struct Case {
    const char* raw;
    bool ok;
    std::int64_t value;
  } ids[] = {{"42", true, 42},   {"-7", true, -7}, {"+3", true, 3},  {"abc", false, 0},
             {"1.5", false, 0},  {"", false, 0},   {"9223372036854775807", true, INT64_MAX},
             {"9223372036854775808", false, 0}};
  for (const auto& c : ids) {
    r.raw_params = {c.raw};
    auto v = path_i64(r);
    EXPECT_EQ(v.has_value(), c.ok) << c.raw;
    if (c.ok) EXPECT_EQ(*v, c.value);
    else {
      EXPECT_EQ(v.error().status, 400u);
      EXPECT_TRUE(v.error().body.starts_with("Invalid URL")) << v.error().body;
    }
  }
  r.raw_params = {"%ff"};
  EXPECT_FALSE(path_text(r));
}

TEST(Extractors, JsonBodyRules) {
  struct Case {
    const char* content_type;
    const char* body;
    bool too_large;
    unsigned status;  // 0: accepted
    const char* prefix;
  } cases[] = {
      {"application/json", "{}", false, 0, ""},
      {"application/json; charset=utf-8", "{}", false, 0, ""},
      {"application/vnd.api+json", "{}", false, 0, ""},
      {"Application/JSON", "{}", false, 0, ""},
      {"", "{}", false, 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", "{}", false, 415, "Expected request with `Content-Type: application/json`"},
      {"application/jsonx", "{}", false, 415, "Expected"},
      {"+json", "{}", false, 415, "Expected"},
      {"application/json", "{", false, 400, "Failed to parse the request body as JSON"},
      {"application/json", "", false, 400, "Failed to parse the request body as JSON"},
      {"application/json", "{}", true, 413, "Failed to buffer the request body"},
      // A repeated member is the reading record's to refuse, and only when it declares it.
      {"application/json", R"({"a":1,"a":1})", false, 0, ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.content_type = c.content_type;
    r.body = c.body;
    r.body_too_large = c.too_large;
    auto j = json_body(r);
    if (c.status == 0) {
      EXPECT_TRUE(j) << c.content_type;
    } else {
      ASSERT_FALSE(j) << c.content_type << " " << c.body;
      EXPECT_EQ(j.error().status, c.status);
      EXPECT_TRUE(j.error().body.starts_with(c.prefix)) << j.error().body;
      EXPECT_EQ(j.error().content_type, "text/plain; charset=utf-8");
    }
  }
}

TEST(Extractors, QueryValues) {
  auto limit = [](std::string q) -> std::expected<std::uint64_t, Response> {
    Request r;
    r.query = std::move(q);
    return query_record<std::uint64_t>(r, [](const QueryReader& qr) -> std::expected<std::uint64_t, std::string> {
      auto v = qr.get("limit");
      if (!v) return std::unexpected(v.error());
      if (!*v) return 50;
      return parse_query_unsigned("limit", **v, UINT64_MAX);
    });
  };
  struct Case {
    const char* q;
    bool ok;
    std::uint64_t v;
  } cases[] = {{"", true, 50},          {"limit=5", true, 5},          {"limit=+5", true, 5},
               {"limit=0", true, 0},    {"other=1&limit=7", true, 7},  {"limit=-1", false, 0},
               {"limit=abc", false, 0}, {"limit=", false, 0},          {"limit=1&limit=2", false, 0},
               {"limit=5%30", true, 50}, {"limit=1.5", false, 0},       {"limit=18446744073709551616", false, 0}};
  for (const auto& c : cases) {
    auto v = limit(c.q);
    EXPECT_EQ(v.has_value(), c.ok) << c.q;
    if (c.ok) EXPECT_EQ(*v, c.v) << c.q;
    else {
      EXPECT_EQ(v.error().status, 400u);
      EXPECT_TRUE(v.error().body.starts_with("Failed to deserialize query string")) << v.error().body;
    }
  }
  EXPECT_TRUE(*parse_query_bool("x", "true"));
  EXPECT_FALSE(*parse_query_bool("x", "false"));
  for (const char* bad : {"yes", "True", "1", ""}) EXPECT_FALSE(parse_query_bool("x", bad)) << bad;
}
