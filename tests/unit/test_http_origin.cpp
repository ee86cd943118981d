#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <boost/asio.hpp>

#include "core/log.hpp"
#include "http/origin.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

using namespace tarvo::http;
namespace asio = boost::asio;

namespace {

TEST(Origin, NormalizedOrRefusedAsIllFormed) {
  struct Case {
    const char* text;
    const char* normalized;  // null: ill-formed
  } cases[] = {
      {"http://localhost:5173", "http://localhost:5173"},
      {"HTTP://LocalHost:5173", "http://localhost:5173"},
      {"http://example.com:80", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"http://example.com:0443", "http://example.com:443"},
      {"app://localhost", "app://localhost"},
      {"tauri://localhost", "tauri://localhost"},
      {"chrome-extension://abcdef", "chrome-extension://abcdef"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[FE80::1]", "http://[fe80::1]"},
      {"null", "null"},
      {"NULL", nullptr},
      {"", nullptr},
      {"*", nullptr},
      {"localhost", nullptr},
      {"http://", nullptr},
      {"://localhost", nullptr},
      {"1http://localhost", nullptr},
      {"http://localhost/", nullptr},
      {"http://localhost/path", nullptr},
      {"http://user@localhost", nullptr},
      {"http://localhost:", nullptr},
      {"http://localhost:65536", nullptr},
      {"http://localhost:1234567", nullptr},
      {"http://localhost:8o", nullptr},
      {"http://localhost?x", nullptr},
      {"http://local host", nullptr},
      {"http://[::1", nullptr},
      {"http://[]", nullptr},
      {"http://[::1]x", nullptr},
      {"http://localhost, http://evil.example", nullptr},
      {"http://exa\xc3\xa9mple.com", nullptr},
  };
  for (const auto& c : cases) {
    auto n = normalize_origin(c.text);
    if (c.normalized) {
      ASSERT_TRUE(n) << c.text;
      EXPECT_EQ(*n, c.normalized) << c.text;
    } else {
      EXPECT_FALSE(n) << c.text << " -> " << n.value_or("");
    }
  }
}

TEST(Origin, LoopbackHostsAnySchemeAnyPort) {
  struct Case {
    const char* origin;
    bool loopback;
  } cases[] = {
      {"http://localhost", true},          {"http://localhost:1", true},
      {"https://localhost:65535", true},   {"app://localhost", true},
      {"http://dash.localhost:8080", true}, {"http://a.b.localhost", true},
      {"http://localhost.", true},         {"http://127.0.0.1:48081", true},
      {"http://127.255.255.254", true},    {"http://[::1]", true},
      {"vscode-webview://[::1]:9", true},
      {"http://localhost.evil.example", false}, {"http://evillocalhost", false},
      {"http://.localhost", false},        {"http://a..localhost", false},
      {"http://127.0.0.1.nip.io", false},  {"http://128.0.0.1", false},
      {"http://0.0.0.0", false},           {"http://127.1", false},
      {"http://127.000.0.1", false},       {"http://[::2]", false},
      {"http://[::ffff:127.0.0.1]", false}, {"http://192.168.1.10", false},
      {"http://example.com", false},       {"null", false},
  };
  for (const auto& c : cases) {
    auto n = normalize_origin(c.origin);
    ASSERT_TRUE(n) << c.origin;
    EXPECT_EQ(is_loopback_origin(*n), c.loopback) << c.origin;
  }
}

TEST(Origin, OptionValues) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {{"https://ui.example", true},    {"http://192.168.1.5:8080", true}, {"null", true},
               {"*", true},                     {"app://my-shell", true},          {"", false},
               {"ui.example", false},           {"https://ui.example/", false},    {"https://*.example", false},
               {"https://ui.example:99999", false}, {"**", false},                 {"http://a b", false}};
  for (const auto& c : cases) {
    OriginPolicy p;
    auto r = p.allow(c.value);
    EXPECT_EQ(r.has_value(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_NE(r.error().find("not an origin"), std::string::npos) << r.error();
    }
  }
}

// A router whose one handler counts its runs, under a given policy.
struct Counted {
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  Router router;
  explicit Counted(std::shared_ptr<const OriginPolicy> policy) {
    auto runs_ = runs;
    auto h = [runs_](Request&) -> asio::awaitable<Response> {
      ++*runs_;
      co_return status_only(200);
    };
    router.get("/api/status", h);
    router.post("/api/scan", h);
    router.set_origin_policy(std::move(policy));
  }
  Response run(const char* method, const char* path, std::optional<std::string> origin, bool preflight = false) {
    Request req;
    req.method = method;
    req.path = path;
    req.origin = std::move(origin);
    asio::io_context ioc;
    Response out;
    asio::co_spawn(ioc, dispatch(router, req, "127.0.0.1:48081", preflight),
                   [&](std::exception_ptr, Response r) { out = std::move(r); });
    ioc.run();
    return out;
  }
};

std::optional<std::string> header(const Response& r, std::string_view name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

std::shared_ptr<OriginPolicy> policy(std::initializer_list<const char*> allowed) {
  auto p = std::make_shared<OriginPolicy>();
  for (const char* a : allowed) EXPECT_TRUE(p->allow(a)) << a;
  return p;
}

TEST(Origin, FrameAdmitsOrRefusesBeforeRouting) {
  struct Case {
    std::shared_ptr<const OriginPolicy> policy;  // null: the default
    std::optional<std::string> origin;
    const char* allow_origin;  // null: refused with 403 and no cross-origin headers
  };
  auto extra = policy({"https://ui.example", "null", "http://192.168.1.5:8080"});
  auto any = policy({"*"});
  Case cases[] = {
      {nullptr, std::nullopt, "*"},
      {nullptr, "http://localhost:5173", "http://localhost:5173"},
      {nullptr, "app://localhost", "app://localhost"},
      {nullptr, "http://127.0.0.1:48081", "http://127.0.0.1:48081"},
      {nullptr, "http://[::1]:3000", "http://[::1]:3000"},
      {nullptr, "http://shell.localhost", "http://shell.localhost"},
      {nullptr, "https://ui.example", nullptr},
      {nullptr, "http://192.168.1.5:8080", nullptr},
      {nullptr, "null", nullptr},
      {nullptr, "", nullptr},
      {nullptr, "garbage", nullptr},
      {nullptr, "http://localhost, http://localhost", nullptr},
      {extra, "https://ui.example", "https://ui.example"},
      {extra, "https://UI.example:443", "https://UI.example:443"},
      {extra, "https://ui.example:8443", nullptr},
      {extra, "http://ui.example", nullptr},
      {extra, "null", "null"},
      {extra, "http://192.168.1.5:8080", "http://192.168.1.5:8080"},
      {extra, "http://localhost:1", "http://localhost:1"},
      {any, "https://evil.example", "*"},
      {any, "null", "*"},
      {any, "garbage", "*"},
  };
  for (const auto& c : cases) {
    Counted t(c.policy);
    std::string what = c.origin.value_or("(none)");
    for (bool preflight : {false, true}) {
      Response r = preflight ? t.run("OPTIONS", "/api/scan", c.origin, true) : t.run("POST", "/api/scan", c.origin);
      if (c.allow_origin) {
        EXPECT_EQ(r.status, 200u) << what;
        EXPECT_EQ(header(r, "access-control-allow-origin"), c.allow_origin) << what;
        EXPECT_TRUE(header(r, "vary")) << what;
        if (preflight) {
          EXPECT_EQ(header(r, "access-control-allow-methods"), "*") << what;
        }
      } else {
        EXPECT_EQ(r.status, 403u) << what;
        EXPECT_EQ(r.body, "") << what;
        EXPECT_TRUE(r.headers.empty()) << what;
      }
    }
    // The preflight never runs the handler; the request runs it only when admitted.
    EXPECT_EQ(*t.runs, c.allow_origin ? 1 : 0) << what;
  }
}

TEST(Origin, RefusalWarnedOncePerOriginWithinABound) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4 * OriginPolicy::kWarnedLimit);
  auto& logger = tarvo::log::target("http");
  logger.sinks().push_back(sink);
  OriginPolicy p;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.admit(std::string("https://evil.example")));
  EXPECT_FALSE(p.admit(std::string("null")));
  EXPECT_FALSE(p.admit(std::string("bad\r\norigin")));
  EXPECT_TRUE(p.admit(std::string("http://localhost:1")));
  auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("--allow-origin https://evil.example"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("--allow-origin null"), std::string::npos) << lines[1];
  // Text from the request is never written raw into the log.
  EXPECT_NE(lines[2].find("bad\\x0d\\x0aorigin"), std::string::npos) << lines[2];

  // Past the bound: one line saying so, then silence, still refusing.
  for (std::size_t i = 0; i < 2 * OriginPolicy::kWarnedLimit; ++i)
    EXPECT_FALSE(p.admit("https://site" + std::to_string(i) + ".example"));
  lines = sink->last_formatted();
  EXPECT_EQ(lines.size(), OriginPolicy::kWarnedLimit + 1);
  EXPECT_NE(lines.back().find("further ones are refused"), std::string::npos) << lines.back();
  logger.sinks().pop_back();
}

}  // namespace
