// What a LAN listener admits before routing: its Host names, its own origin for
// changes, and the access gate (or, without one, nobody).
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "http/router.hpp"
#include "http/server.hpp"
#include "run_coroutine.hpp"

using namespace tarvo::http;
namespace asio = boost::asio;

namespace {

asio::ip::address addr(const char* a) { return asio::ip::make_address(a); }

TEST(HostRules, AdmitsTheReachedAddressAndOwnNamesOnly) {
  HostRules rules;
  rules.add_name("homebox");
  rules.add_name("homebox.local");
  rules.add_name("Proxy.Example.");
  struct Case {
    const char* host;
    const char* local;  // the address the connection reached
    bool admitted;
  } cases[] = {
      {"10.99.0.1", "10.99.0.1", true},
      {"10.99.0.1:48081", "10.99.0.1", true},
      {"10.99.0.1:1", "10.99.0.1", true},
      {"10.99.0.2", "10.99.0.1", false},  // another machine's address (a rebinding page's)
      {"10.99.0.1", "::ffff:10.99.0.1", true},
      {"[fd00::5]:48081", "fd00::5", true},
      {"[FD00::5]", "fd00::5", true},
      {"fd00::5", "fd00::5", false},  // a bare IPv6 literal is no Host form
      {"[fd00::6]", "fd00::5", false},
      {"[10.99.0.1]", "10.99.0.1", false},
      {"homebox", "10.99.0.1", true},
      {"HomeBox.local:48081", "10.99.0.1", true},
      {"homebox.local.", "10.99.0.1", true},
      {"proxy.example", "10.99.0.1", true},
      {"evil.example", "10.99.0.1", false},
      {"homebox.evil.example", "10.99.0.1", false},
      {"localhost", "10.99.0.1", false},
      {"127.0.0.1", "10.99.0.1", false},
      {"", "10.99.0.1", false},
      {"homebox:", "10.99.0.1", false},
      {"homebox:80x", "10.99.0.1", false},
      {"homebox:1234567", "10.99.0.1", false},
      {"10.99.0.1 ", "10.99.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.admits(c.host, addr(c.local)), c.admitted) << c.host << " @" << c.local;
}

// A router whose handlers count their runs, on a LAN listener with a gate that
// lets in requests carrying "Cookie: s=good".
struct Lan {
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  std::shared_ptr<int> gate_calls = std::make_shared<int>(0);
  Router router;
  ListenerPolicy policy;
  Lan(bool with_gate = true) {
    auto h = [r = runs](Request&) -> asio::awaitable<Response> {
      ++*r;
      co_return status_only(200);
    };
    router.get("/api/status", h);
    router.post("/api/scan", h);
    policy.lan = true;
    policy.hosts.add_name("homebox");
    if (with_gate)
      policy.gate = [g = gate_calls](Request& req, const ClientInfo& client) -> asio::awaitable<std::optional<Response>> {
        ++*g;
        if (!client.lan || client.peer != asio::ip::make_address("10.99.0.7")) co_return status_only(500);
        if (req.cookie == "s=good") {
          req.extra_headers.emplace_back("set-cookie", "s=good; Path=/");
          co_return std::nullopt;
        }
        co_return status_only(401);
      };
  }
  struct Ask {
    const char* method = "GET";
    const char* host = "10.99.0.1:48081";
    std::optional<std::string> origin = std::nullopt;
    std::optional<std::string> referer = std::nullopt;
    std::string cookie = "s=good";
    std::string authorization = "";
    bool preflight = false;
    bool no_client = false;
  };
  Response run(const Ask& a) {
    Request req;
    req.method = a.method;
    req.path = a.method == std::string("POST") ? "/api/scan" : "/api/status";
    req.host = a.host;
    req.origin = a.origin;
    req.referer = a.referer;
    req.cookie = a.cookie;
    req.authorization = a.authorization;
    if (!a.no_client) {
      auto c = std::make_shared<ClientInfo>();
      c->peer = addr("10.99.0.7");
      c->local = addr("10.99.0.1");
      c->lan = true;
      c->self_origin = *normalize_origin(std::string("http://") + a.host);
      req.client = c;
    }
    return tarvo_test::run(dispatch(router, req, a.host, a.preflight, policy));
  }
};

bool has_header(const Response& r, std::string_view name, std::string_view value) {
  for (auto& [k, v] : r.headers)
    if (k == name && v == value) return true;
  return false;
}

TEST(LanListener, RefusesBeforeRoutingUnlessOwnOriginAndGateAgree) {
  using Ask = Lan::Ask;
  const std::string self = "http://10.99.0.1:48081";
  struct Case {
    const char* what;
    Ask ask;
    unsigned status;
    bool gate_asked;
    bool handler_ran;
  } cases[] = {
      {"signed-in read", {}, 200, true, true},
      {"no session", {.cookie = "s=bad"}, 401, true, false},
      {"own name as Host", {.host = "homebox:48081"}, 200, true, true},
      {"foreign Host", {.host = "evil.example:48081"}, 403, false, false},
      {"loopback name as Host", {.host = "localhost:48081"}, 403, false, false},
      {"foreign origin, read", {.origin = "http://evil.example"}, 403, false, false},
      {"own origin, read", {.origin = self}, 200, true, true},
      {"change without Origin or Referer", {.method = "POST"}, 403, false, false},
      {"change from own origin", {.method = "POST", .origin = self}, 200, true, true},
      {"change from own origin, no session", {.method = "POST", .origin = self, .cookie = ""}, 401, true, false},
      {"change from own page (Referer)", {.method = "POST", .referer = self + "/devices?x=1"}, 200, true, true},
      {"change, Referer of another site", {.method = "POST", .referer = "http://evil.example/"}, 403, false, false},
      {"change, Referer of own address, other port",
       {.method = "POST", .referer = "http://10.99.0.1:9999/"}, 403, false, false},
      {"change from a loopback page", {.method = "POST", .origin = "http://localhost:3000"}, 403, false, false},
      {"change from foreign origin", {.method = "POST", .origin = "http://evil.example"}, 403, false, false},
      {"change with a bearer token", {.method = "POST", .authorization = "Bearer abc"}, 200, true, true},
      {"two Origin headers joined", {.method = "POST", .origin = self + ", " + self}, 403, false, false},
      {"preflight from own origin", {.method = "OPTIONS", .origin = self, .preflight = true}, 200, false, false},
      {"preflight from foreign origin", {.method = "OPTIONS", .origin = "http://evil.example", .preflight = true},
       403, false, false},
      {"no client information", {.no_client = true}, 401, false, false},
  };
  for (const auto& c : cases) {
    Lan lan;
    Response r = lan.run(c.ask);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(*lan.gate_calls > 0, c.gate_asked) << c.what;
    EXPECT_EQ(*lan.runs > 0, c.handler_ran) << c.what;
    // What the gate adds reaches the answer.
    if (c.handler_ran) {
      EXPECT_TRUE(has_header(r, "set-cookie", "s=good; Path=/")) << c.what;
    }
  }
}

TEST(LanListener, WithoutAGateEveryRequestIsRefused) {
  Lan lan(false);
  for (const char* method : {"GET", "POST"}) {
    Response r = lan.run({.method = method, .origin = "http://10.99.0.1:48081"});
    EXPECT_EQ(r.status, 401u) << method;
  }
  EXPECT_EQ(*lan.runs, 0);
}

TEST(LanListener, LoopbackDispatchIsUnchanged) {
  Lan lan;
  Request req;
  req.method = "POST";
  req.path = "/api/scan";
  // No Origin, no session, no client: the loopback listener serves it as always.
  Response r = tarvo_test::run(dispatch(lan.router, req, "127.0.0.1:48081", false));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(*lan.gate_calls, 0);
  EXPECT_EQ(*lan.runs, 1);
}

}  // namespace
