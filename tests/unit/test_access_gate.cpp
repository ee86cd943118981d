// The gate and the sign-in over a real database file, with injected clocks:
// what a LAN client gets with no, a wrong, an expired or a good credential.
#include <gtest/gtest.h>

#include "access/access.hpp"
#include "access/crypto.hpp"
#include "core/time_text.hpp"
#include "db_test_fixture.hpp"
#include "run_coroutine.hpp"

using namespace tarvo;
using namespace tarvo::access;
using namespace std::chrono_literals;

namespace {

class AccessGateTest : public test::DbTest {
 protected:
  SysTime wall = SysTime(std::chrono::sys_days(std::chrono::year(2026) / 6 / 1));
  SignInThrottle::Clock::time_point steady = SignInThrottle::Clock::time_point{} + 1000h;
  std::unique_ptr<Access> access;

  void SetUp() override {
    ASSERT_TRUE(password_hashing_available());
    DbTest::SetUp();
    ThrottleConfig tc;
    tc.base_wait = 5s;
    access = std::make_unique<Access>(db, tc, Clocks{[this] { return wall; }, [this] { return steady; }});
    ASSERT_TRUE(access->store().ensure_schema());
    auto h = hash_password("right password");
    ASSERT_TRUE(h);
    ASSERT_TRUE(access->store().set_password_hash(*h));
    access->allow_signed_out("POST", "/api/access/signin");
    access->allow_signed_out("GET", "/signin.js");
    access->set_sign_in_page([] { return http::Response{200, "text/html", "<title>Sign in</title>", {}}; });
  }

  void TearDown() override {
    access.reset();
    if (db) DbTest::TearDown();  // nothing was made when the set-up stopped early
  }

  static http::ClientInfo lan() {
    return http::ClientInfo{boost::asio::ip::make_address("10.99.0.2"), boost::asio::ip::make_address("10.99.0.1"), true,
                            false, "http://10.99.0.1:48081"};
  }

  http::Request request(std::string method, std::string path, http::ClientInfo c = lan()) {
    http::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.client = std::make_shared<http::ClientInfo>(std::move(c));
    return r;
  }

  std::optional<http::Response> gate(http::Request& r) { return tarvo_test::run(access->gate(r, *r.client)); }

  http::Response sign_in(const std::string& password, http::ClientInfo c = lan()) {
    auto r = request("POST", "/api/access/signin", c);
    r.content_type = "application/json";
    r.body = core::Json{{"password", password}}.dump();
    return tarvo_test::run(access->sign_in(r));
  }

  static std::string header(const http::Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return {};
  }

  // The session cookie's value from a sign-in answer.
  static std::string cookie_of(const http::Response& r) {
    auto v = header(r, "set-cookie");
    auto eq = v.find('='), semi = v.find(';');
    return v.substr(eq + 1, semi - eq - 1);
  }
};

}  // namespace

TEST_F(AccessGateTest, LoopbackIsNeverAsked) {
  http::ClientInfo loopback{boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("127.0.0.1"), false,
                            false, "http://127.0.0.1:48081"};
  for (const char* m : {"GET", "POST"}) {
    auto r = request(m, "/api/devices", loopback);
    EXPECT_FALSE(gate(r)) << m;
  }
  // And it cannot sign in: there is nothing to sign in to.
  EXPECT_EQ(sign_in("right password", loopback).status, 404u);
}

TEST_F(AccessGateTest, SignedOutLanClient) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<unsigned> status;  // nothing: passes to routing
    bool page;
  };
  const Case cases[] = {
      {"GET", "/api/devices", 401, false},   {"POST", "/api/scan", 401, false},
      {"GET", "/api/status", 401, false},    {"GET", "/", 401, true},
      {"GET", "/page-devices.js", 401, true}, {"HEAD", "/", 401, true},
      {"GET", "/nowhere", 401, true},        {"POST", "/api/access/signin", std::nullopt, false},
      {"GET", "/signin.js", std::nullopt, false}, {"HEAD", "/signin.js", std::nullopt, false},
      {"POST", "/signin.js", 401, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = request(c.method, c.path);
    auto g = gate(r);
    ASSERT_EQ(g.has_value(), c.status.has_value());
    if (!g) continue;
    EXPECT_EQ(g->status, *c.status);
    EXPECT_EQ(g->body == "<title>Sign in</title>", c.page);
  }
}

TEST_F(AccessGateTest, SessionCookie) {
  auto in = sign_in("right password");
  ASSERT_EQ(in.status, 200u);
  auto set = header(in, "set-cookie");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(set.find("Secure"), std::string::npos);  // plain HTTP
  std::string cookie = cookie_of(in);
  ASSERT_EQ(cookie.size(), 43u);
  // Only the hash is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_sessions WHERE secret_hash = '" + secret_hash(cookie) + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_sessions WHERE secret_hash = '" + cookie + "'"), 0);
  EXPECT_EQ(text_of("SELECT client_address FROM access_sessions"), "10.99.0.2");

  auto get = request("GET", "/api/devices");
  get.cookie = "other=1; tarvo_session=" + cookie;
  EXPECT_FALSE(gate(get));
  EXPECT_TRUE(get.session_id);

  // A changing request needs this listener's own origin besides the cookie.
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> referer;
    bool passes;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"http://evil.example", std::nullopt, false},
      {"null", std::nullopt, false},
      {"http://10.99.0.1:48081", std::nullopt, true},
      {"HTTP://10.99.0.1:48081", std::nullopt, true},
      {std::nullopt, "http://10.99.0.1:48081/#/settings", true},
      {std::nullopt, "http://10.99.0.1:4808/", false},
      {"http://evil.example", "http://10.99.0.1:48081/", false},  // the Origin decides when sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("-") + " " + c.referer.value_or("-"));
    auto post = request("POST", "/api/scan");
    post.cookie = "tarvo_session=" + cookie;
    post.origin = c.origin;
    post.referer = c.referer;
    auto g = gate(post);
    EXPECT_EQ(!g, c.passes);
    if (g) {
      EXPECT_EQ(g->status, 403u);
    }
  }

  // A foreign cookie is refused and told to go.
  auto foreign = request("GET", "/api/devices");
  foreign.cookie = "tarvo_session=" + random_secret();
  auto g = gate(foreign);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 401u);
  EXPECT_NE(header(*g, "set-cookie").find("Max-Age=0"), std::string::npos);
}

TEST_F(AccessGateTest, SessionSlidesThenEnds) {
  std::string cookie = cookie_of(sign_in("right password"));
  auto use = [&] {
    auto r = request("GET", "/api/devices");
    r.cookie = "tarvo_session=" + cookie;
    return !gate(r);
  };
  // Used every six days, it lives past the first week...
  for (int i = 0; i < 4; ++i) {
    wall += 24h * 6;
    EXPECT_TRUE(use()) << i;
  }
  EXPECT_EQ(text_of("SELECT last_seen FROM access_sessions"), core::format_time(wall));
  // ...but not past a month since the sign-in.
  wall += 24h * 6;
  EXPECT_FALSE(use());
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_sessions"), 0);

  // Unused for a week, it ends.
  cookie = cookie_of(sign_in("right password"));
  wall += 24h * 7;
  EXPECT_FALSE(use());
}

TEST_F(AccessGateTest, SessionsSurviveANewAccessButNotANewPassword) {
  std::string cookie = cookie_of(sign_in("right password"));
  // Another Access over the same database (a restart) knows the session.
  Access again(db, {}, Clocks{[this] { return wall; }, [this] { return steady; }});
  auto r = request("GET", "/api/devices");
  r.cookie = "tarvo_session=" + cookie;
  EXPECT_FALSE(tarvo_test::run(again.gate(r, *r.client)));
  auto h = hash_password("another password");
  ASSERT_TRUE(h);
  ASSERT_TRUE(access->store().set_password_hash(*h));
  auto r2 = request("GET", "/api/devices");
  r2.cookie = "tarvo_session=" + cookie;
  EXPECT_TRUE(gate(r2));
  EXPECT_EQ(sign_in("right password").status, 401u);
  EXPECT_EQ(sign_in("another password").status, 200u);
}

TEST_F(AccessGateTest, TokensByHashAndRevocable) {
  auto create = request("POST", "/api/access/tokens");
  create.content_type = "application/json";
  create.body = R"({"name":"  home assistant "})";
  auto made = access->create_token(create);
  ASSERT_EQ(made.status, 200u);
  auto j = core::Json::parse(made.body);
  std::string token = j["token"];
  EXPECT_EQ(j["name"], "home assistant");
  EXPECT_TRUE(token.starts_with("tarvo_"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_tokens WHERE secret_hash = '" + secret_hash(token) + "'"), 1);
  // The list never shows the token again.
  EXPECT_EQ(access->list_tokens().body.find(token), std::string::npos);

  struct Case {
    std::string authorization;
    bool passes;
  };
  const Case cases[] = {
      {"Bearer " + token, true},
      {"bearer " + token, true},
      {"Bearer " + token.substr(0, token.size() - 1), false},
      {"Bearer " + token.substr(6), false},  // the secret without its prefix
      {"Basic " + token, false},
      {"Bearer ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    auto r = request("POST", "/api/scan");  // a token needs no origin: scripts send none
    r.authorization = c.authorization;
    auto g = gate(r);
    EXPECT_EQ(!g, c.passes);
    if (g) {
      EXPECT_EQ(g->status, 401u);
    }
  }
  EXPECT_NE(text_of("SELECT last_used FROM access_tokens"), "<null>");

  auto revoke = request("POST", "/api/access/tokens/x/revoke");
  revoke.raw_params = {std::to_string(j["id"].get<std::int64_t>())};
  EXPECT_EQ(access->revoke_token(revoke).status, 200u);
  EXPECT_EQ(access->revoke_token(revoke).status, 404u);
  auto r = request("GET", "/api/devices");
  r.authorization = "Bearer " + token;
  EXPECT_TRUE(gate(r));

  const std::string bad_names[] = {R"({"name":""})", R"({"name":"   "})",
                                   "{\"name\":\"" + std::string(65, 'n') + "\"}", R"({"name":"a\nb"})"};
  for (const auto& bad : bad_names) {
    create.body = bad;
    EXPECT_EQ(access->create_token(create).status, 400u) << bad;
  }
}

TEST_F(AccessGateTest, GuessingIsThrottledThenTheRightPasswordWorks) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sign_in("wrong password").status, 401u) << i;
  auto blocked = sign_in("wrong password");
  EXPECT_EQ(blocked.status, 429u);
  EXPECT_EQ(header(blocked, "retry-after"), "5");
  // Even the right password waits: it is not checked during the wait.
  EXPECT_EQ(sign_in("right password").status, 429u);
  // Another address is not held back.
  auto other = lan();
  other.peer = boost::asio::ip::make_address("10.99.0.3");
  EXPECT_EQ(sign_in("right password", other).status, 200u);
  steady += 3s;
  EXPECT_EQ(header(sign_in("right password"), "retry-after"), "2");
  steady += 2s;
  EXPECT_EQ(sign_in("right password").status, 200u);
  // The IPv4 address of a dual-stack listener's peer counts as the same address.
  for (int i = 0; i < 5; ++i) sign_in("wrong password");
  auto mapped = lan();
  mapped.peer = boost::asio::ip::make_address("::ffff:10.99.0.2");
  EXPECT_EQ(sign_in("right password", mapped).status, 429u);
}

TEST_F(AccessGateTest, SignOutEndsOneAndEverywhereEndsAll) {
  std::string a = cookie_of(sign_in("right password"));
  std::string b = cookie_of(sign_in("right password"));
  auto with = [&](const std::string& cookie, const char* method, const char* path) {
    auto r = request(method, path);
    r.cookie = "tarvo_session=" + cookie;
    r.origin = "http://10.99.0.1:48081";
    return r;
  };
  auto list_req = with(a, "GET", "/api/access/sessions");
  ASSERT_FALSE(gate(list_req));
  auto list = core::Json::parse(access->list_sessions(list_req).body)["sessions"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["current"].get<bool>() + list[1]["current"].get<bool>(), 1);
  EXPECT_EQ(list[0]["clientAddress"], "10.99.0.2");

  auto out = with(a, "POST", "/api/access/signout");
  ASSERT_FALSE(gate(out));
  auto r = access->sign_out(out);
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(header(r, "set-cookie").find("Max-Age=0"), std::string::npos);
  auto again = with(a, "GET", "/api/devices");
  EXPECT_TRUE(gate(again));
  auto still = with(b, "GET", "/api/devices");
  EXPECT_FALSE(gate(still));

  std::string c = cookie_of(sign_in("right password"));
  auto all = with(b, "POST", "/api/access/sessions/revoke-all");
  ASSERT_FALSE(gate(all));
  EXPECT_EQ(access->revoke_all_sessions(all).status, 200u);
  for (const auto& k : {b, c}) {
    auto x = with(k, "GET", "/api/devices");
    EXPECT_TRUE(gate(x));
  }
}
