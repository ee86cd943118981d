// CloudClient against a scripted transport: requests as sent, session changes,
// and token renewal around the five-minute margin.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "cloud_fake_transport.hpp"
#include "db/database.hpp"
#include "db_test_fixture.hpp"

using namespace tarvo::cloud;
using namespace tarvo::model;
using namespace cloud_test;
using Kind = CloudError::Kind;

namespace {

constexpr std::int64_t t0 = 1'700'000'000;

struct Fixture {
  std::shared_ptr<FakeTransport> http = std::make_shared<FakeTransport>();
  std::int64_t clock = t0;
  CloudClient client{http, "http://127.0.0.1:1/cloud/api", [this] { return clock; }};

  void sign_in(std::int64_t seconds_left) {
    client.set_session(CloudSession{"old-at", "old-rt", "u1", "a@b.c", clock + seconds_left});
  }
};

TEST(CloudClient, LoginSendsCredentialsAndSetsSession) {
  Fixture f;
  f.http->script = [](const HttpRequest&) { return reply(200, auth_body("at1", "rt1", 900)); };
  auto r = run(f.client.cloud_login("a@b.c", "hunter2"));
  ASSERT_TRUE(r) << debug_text(r.error());
  auto seen = f.http->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "http://127.0.0.1:1/cloud/api/auth/login");
  EXPECT_FALSE(seen[0].bearer);
  EXPECT_EQ(seen[0].json_body, R"({"email":"a@b.c","password":"hunter2"})");
  auto s = f.client.session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->access_token, "at1");
  EXPECT_EQ(s->refresh_token, "rt1");
  EXPECT_EQ(s->user_id, "u1");
  EXPECT_EQ(s->email, "a@b.c");
  EXPECT_EQ(s->expires_at, t0 + 900);
  EXPECT_EQ(f.client.get_tokens(), (std::pair<std::string, std::string>{"at1", "rt1"}));
}

TEST(CloudClient, FailedSignInLeavesSessionAsItWas) {
  struct Case {
    const char* name;
    TransferResult reply;
    Kind kind;
  };
  const Case cases[] = {
      {"no expiresIn", reply(200, R"({"accessToken":"a","refreshToken":"r","user":{"id":"u","email":"e"}})"),
       Kind::NetworkError},
      {"wrong password", reply(401, R"({"error":"Invalid credentials"})"), Kind::ApiError},
      {"cloud down", std::unexpected(std::string("error sending request: Couldn't connect to server")),
       Kind::NetworkError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.http->script = [&](const HttpRequest&) { return c.reply; };
    auto r = run(f.client.cloud_login("a@b.c", "pw"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_FALSE(f.client.is_authenticated());

    f.sign_in(3600);
    auto r2 = run(f.client.cloud_register("x@y.z", "pw"));
    ASSERT_FALSE(r2);
    EXPECT_EQ(f.client.session_email(), "a@b.c");
  }
}

TEST(CloudClient, BearerOperationsUseTheirPaths) {
  Fixture f;
  f.http->script = [](const HttpRequest& r) -> TransferResult {
    if (r.url.ends_with("/networks") && r.method == "GET") return reply(200, R"({"networks":[]})");
    if (r.url.ends_with("/networks")) return reply(201, R"({"id":"n9","name":"Home Network"})");
    if (r.url.ends_with("/sync")) return reply(200, R"({"synced":0,"newDevices":0,"offlineDevices":0})");
    return reply(200, R"({"id":"u1","email":"a@b.c"})");
  };
  ASSERT_TRUE(run(f.client.list_networks("tok")));
  ASSERT_TRUE(run(f.client.create_network("tok", CreateNetwork{"Home Network", {}, {}, {}, {}, {}})));
  ASSERT_TRUE(run(f.client.upload_devices("tok", "n9", SyncRequest{})));
  ASSERT_TRUE(run(f.client.fetch_me("tok")));
  auto seen = f.http->seen();
  ASSERT_EQ(seen.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {{"GET", "/networks"},
                                                          {"POST", "/networks"},
                                                          {"POST", "/networks/n9/sync"},
                                                          {"GET", "/auth/me"}};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(seen[i].method, expected[i].first);
    EXPECT_EQ(seen[i].url, std::string("http://127.0.0.1:1/cloud/api") + expected[i].second);
    EXPECT_EQ(seen[i].bearer, "tok");
    EXPECT_EQ(seen[i].json_body.has_value(), std::string(expected[i].first) == "POST");
  }
}

TEST(CloudClient, RefreshAndMeTreatRefusalAsNotAuthenticated) {
  Fixture f;
  // An error body is not read: a refusal is a refusal whatever it says.
  f.http->script = [](const HttpRequest&) { return reply(401, R"({"error":"expired"})"); };
  auto r = run(f.client.refresh_session("rt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotAuthenticated);
  auto m = run(f.client.fetch_me("at"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, Kind::NotAuthenticated);
  f.http->script = [](const HttpRequest&) { return reply(200, "{}"); };
  EXPECT_EQ(run(f.client.fetch_me("at")).error().kind, Kind::NetworkError);
  EXPECT_EQ(run(f.client.refresh_session("rt")).error().kind, Kind::NetworkError);
  EXPECT_EQ(f.http->seen().back().json_body, R"({"refresh_token":"rt"})");
}

TEST(CloudClient, ValidTokenAtTheMargin) {
  {
    SCOPED_TRACE("300 seconds left: current token, no cloud call");
    Fixture f;
    f.sign_in(300);
    auto t = run(f.client.get_valid_token());
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "old-at");
    EXPECT_TRUE(f.http->seen().empty());
  }
  {
    SCOPED_TRACE("299 seconds left: renewed first");
    Fixture f;
    f.sign_in(299);
    f.http->script = [](const HttpRequest&) { return reply(200, auth_body("new-at", "new-rt", 3600)); };
    auto t = run(f.client.get_valid_token());
    ASSERT_TRUE(t) << debug_text(t.error());
    EXPECT_EQ(*t, "new-at");
    auto seen = f.http->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, "http://127.0.0.1:1/cloud/api/auth/refresh");
    EXPECT_EQ(seen[0].json_body, R"({"refresh_token":"old-rt"})");
    EXPECT_FALSE(seen[0].bearer);
    auto s = f.client.session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->refresh_token, "new-rt");
    EXPECT_EQ(s->expires_at, t0 + 3600);
    // The renewed token now has plenty of time: no second renewal.
    ASSERT_TRUE(run(f.client.get_valid_token()));
    EXPECT_EQ(f.http->seen().size(), 1u);
  }
  {
    SCOPED_TRACE("already expired");
    Fixture f;
    f.sign_in(-10);
    f.http->script = [](const HttpRequest&) { return reply(200, auth_body("new-at", "new-rt", 3600)); };
    EXPECT_EQ(run(f.client.get_valid_token()), "new-at");
  }
}

TEST(CloudClient, RenewalFailures) {
  struct Case {
    const char* name;
    TransferResult reply;
    Kind kind;
    bool still_signed_in;
  };
  const Case cases[] = {
      {"refused 401", reply(401, ""), Kind::NotAuthenticated, false},
      {"refused 403 with error body", reply(403, R"({"error":"revoked"})"), Kind::NotAuthenticated, false},
      {"server error 500", reply(500, "oops"), Kind::NotAuthenticated, false},
      {"transport failure", std::unexpected(std::string("error sending request: Timeout was reached")),
       Kind::NetworkError, true},
      {"unreadable 200", reply(200, R"({"accessToken":"x"})"), Kind::NetworkError, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.sign_in(10);
    f.http->script = [&](const HttpRequest&) { return c.reply; };
    auto t = run(f.client.get_valid_token());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, c.kind);
    EXPECT_EQ(f.client.is_authenticated(), c.still_signed_in);
    if (c.still_signed_in) {
      EXPECT_EQ(f.client.session()->access_token, "old-at");
    }
  }
  Fixture none;
  auto t = run(none.client.get_valid_token());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, Kind::NotAuthenticated);
  EXPECT_TRUE(none.http->seen().empty());
}

TEST(CloudClient, NoSessionLockHeldWhileRenewing) {
  Fixture f;
  f.sign_in(0);
  std::atomic<bool> writer_got_in{false};
  f.http->script = [&](const HttpRequest&) {
    // Another thread takes the write lock while the renewal is under way; it must
    // not have to wait for this request to end.
    std::thread writer([&] {
      f.client.clear_session();
      writer_got_in = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!writer_got_in && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool in_time = writer_got_in;
    writer.join();
    EXPECT_TRUE(in_time) << "the session lock was held across the renewal";
    return reply(200, auth_body("new-at", "new-rt", 3600));
  };
  auto t = run(f.client.get_valid_token());
  ASSERT_TRUE(t);
  // A sign-out while the renewal was under way stays: its tokens are not put back.
  EXPECT_FALSE(f.client.is_authenticated());
}

// A cloud that rotates refresh tokens: each renewal spends the token it was given
// and hands out a new pair; a spent token is refused. Its answer comes after a
// while, so renewals asked for meanwhile overlap.
struct RotatingCloud : tarvo::cloud::HttpTransport {
  std::mutex mutex;
  std::string valid_refresh = "old-rt";
  int renewals = 0;
  int refused = 0;

  tarvo::core::awaitable<TransferResult> send(HttpRequest req) override {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(30));
    co_await t.async_wait(asio::use_awaitable);
    std::lock_guard lock(mutex);
    if (req.json_body != R"({"refresh_token":")" + valid_refresh + R"("})") {
      ++refused;
      co_return reply(401, R"({"error":"Invalid refresh token"})");
    }
    ++renewals;
    valid_refresh = "rt-" + std::to_string(renewals);
    co_return reply(200, auth_body("at-" + std::to_string(renewals), valid_refresh, 3600));
  }
};

struct KeptTokens {
  std::mutex mutex;
  std::vector<std::string> writes;  // "save AT RT" or "forget"
  CloudClient::TokenStore store() {
    return {[this](const std::string& a, const std::string& r) {
              std::lock_guard lock(mutex);
              writes.push_back("save " + a + " " + r);
            },
            [this] {
              std::lock_guard lock(mutex);
              writes.push_back("forget");
            }};
  }
};

TEST(CloudClient, ConcurrentRenewalsBecomeOneAndAreKept) {
  auto cloud = std::make_shared<RotatingCloud>();
  std::int64_t clock = t0;
  CloudClient client{cloud, "http://127.0.0.1:1/cloud/api", [&] { return clock; }};
  KeptTokens kept;
  client.set_token_store(kept.store());
  client.set_session(CloudSession{"old-at", "old-rt", "u1", "a@b.c", clock + 10});

  asio::io_context io;
  std::vector<std::future<CloudResult<std::string>>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(asio::co_spawn(io, client.get_valid_token(), asio::use_future));
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& th : threads) th.join();

  for (auto& c : calls) {
    auto t = c.get();
    ASSERT_TRUE(t) << debug_text(t.error());
    EXPECT_EQ(*t, "at-1");
  }
  EXPECT_EQ(cloud->renewals, 1);
  EXPECT_EQ(cloud->refused, 0);
  ASSERT_TRUE(client.is_authenticated());
  EXPECT_EQ(client.session()->refresh_token, "rt-1");
  EXPECT_EQ(kept.writes, std::vector<std::string>{"save at-1 rt-1"});

  // The next renewal sends the rotated token, and keeps the pair after it.
  clock += 3600;
  EXPECT_EQ(run(client.get_valid_token()), "at-2");
  EXPECT_EQ(cloud->refused, 0);
  EXPECT_EQ(kept.writes.back(), "save at-2 rt-2");
}

TEST(CloudClient, RefusedRenewalEndsOnlyItsOwnSession) {
  auto cloud = std::make_shared<RotatingCloud>();
  CloudClient client{cloud, "http://127.0.0.1:1/cloud/api", [] { return t0; }};
  KeptTokens kept;
  client.set_token_store(kept.store());
  {
    SCOPED_TRACE("refused: signed out, the kept row left for the next start");
    client.set_session(CloudSession{"at", "spent-rt", "u1", "a@b.c", t0});
    auto t = run(client.get_valid_token());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, Kind::NotAuthenticated);
    EXPECT_FALSE(client.is_authenticated());
    EXPECT_TRUE(kept.writes.empty());
  }
  {
    SCOPED_TRACE("a new sign-in while a refused renewal was under way stays");
    client.set_session(CloudSession{"at", "spent-rt", "u1", "a@b.c", t0});
    asio::io_context io;
    auto renewal = asio::co_spawn(io, client.get_valid_token(), asio::use_future);
    io.run_one();  // the request is out, waiting for the cloud's answer
    client.set_session(CloudSession{"fresh-at", "fresh-rt", "u1", "a@b.c", t0 + 3600});
    io.run();
    EXPECT_FALSE(renewal.get());
    ASSERT_TRUE(client.is_authenticated());
    EXPECT_EQ(client.session()->access_token, "fresh-at");
  }
}

}  // namespace

// ---- restore of the stored sign-in, while the API already serves -------------------

namespace {

// Answers every request after `delay`, from `script`.
struct SlowCloud : tarvo::cloud::HttpTransport {
  std::function<TransferResult(const HttpRequest&)> script;
  std::chrono::milliseconds delay{50};
  tarvo::core::awaitable<TransferResult> send(HttpRequest req) override {
    asio::steady_timer t(co_await asio::this_coro::executor, delay);
    co_await t.async_wait(asio::use_awaitable);
    co_return script(req);
  }
};

struct RestoreTest : tarvo::test::DbTest {
  std::shared_ptr<SlowCloud> http = std::make_shared<SlowCloud>();
  CloudClient client{http, "http://127.0.0.1:1/cloud/api", [] { return t0; }};

  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(db->save_cloud_auth("stored-at", "stored-rt"));
    auto d = db;
    client.set_token_store({[d](const std::string& a, const std::string& r) { (void)d->save_cloud_auth(a, r); },
                            [d] { (void)d->clear_cloud_auth(); }});
  }
  // The store's hold on the database goes first: Windows cannot remove an open file.
  void TearDown() override {
    client.set_token_store({});
    DbTest::TearDown();
  }
  // Runs the restore; `meanwhile` runs while its first request waits on the cloud.
  void restore_with(std::function<void()> meanwhile) {
    asio::io_context io;
    asio::co_spawn(io, restore_cloud_session(*db, client), asio::detached);
    asio::steady_timer t(io, std::chrono::milliseconds(5));
    t.async_wait([&](boost::system::error_code) { meanwhile(); });
    io.run();
  }
};

}  // namespace

TEST_F(RestoreTest, RenewedTokensReplaceTheStoredOnes) {
  http->script = [](const HttpRequest& r) {
    if (r.url.ends_with("/auth/me")) return reply(401, "");
    return reply(200, auth_body("renewed-at", "renewed-rt", 3600));
  };
  restore_with([] {});
  ASSERT_TRUE(client.is_authenticated());
  EXPECT_EQ(db->load_cloud_auth(), (std::pair<std::string, std::string>{"renewed-at", "renewed-rt"}));
}

TEST_F(RestoreTest, ASignInOrSignOutMeanwhileWins) {
  {
    SCOPED_TRACE("stored tokens refused while a new sign-in happened: the new one stays, and is kept");
    http->script = [](const HttpRequest&) { return reply(401, ""); };
    restore_with([&] {
      client.set_session(CloudSession{"fresh-at", "fresh-rt", "u2", "n@b.c", t0 + 3600});
      client.store_session();
    });
    ASSERT_TRUE(client.is_authenticated());
    EXPECT_EQ(client.session()->access_token, "fresh-at");
    EXPECT_EQ(db->load_cloud_auth(), (std::pair<std::string, std::string>{"fresh-at", "fresh-rt"}));
  }
  {
    SCOPED_TRACE("stored tokens good, but the user signed out meanwhile: still signed out");
    client.clear_session();
    ASSERT_TRUE(db->save_cloud_auth("stored-at", "stored-rt"));
    http->script = [](const HttpRequest& r) {
      if (r.url.ends_with("/auth/me")) return reply(401, "");
      return reply(200, auth_body("renewed-at", "renewed-rt", 3600));
    };
    restore_with([&] {
      client.clear_session();
      client.store_session();
    });
    EXPECT_FALSE(client.is_authenticated());
    EXPECT_EQ(db->load_cloud_auth(), std::nullopt);
  }
}
