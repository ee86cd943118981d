// Sign-in rules: session lifetimes, the password rule, credentials in headers,
// and what the database is given of each secret.
#include <gtest/gtest.h>

#include <set>

#include "access/crypto.hpp"
#include "access/rules.hpp"

using namespace tarvo::access;
using namespace std::chrono_literals;

namespace {

SysTime at(std::chrono::hours h) { return SysTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)) + h; }

}  // namespace

TEST(AccessSession, SlidesAWeekAndStopsAtAMonth) {
  auto t = start_session(at(0h));
  EXPECT_EQ(t.expires, at(24h * 7));
  struct Case {
    const char* what;
    std::chrono::hours used_at;
    bool alive;
    std::chrono::hours new_expiry;  // after a use at used_at
  };
  // Each case starts from a session last extended as given, used at `used_at`.
  const Case cases[] = {
      {"fresh", 1h, true, 1h + 24h * 7},
      {"just before the week ends", 24h * 7 - 1h, true, 24h * 14 - 1h},
      {"the week has ended", 24h * 7, false, 0h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_alive(t, at(c.used_at)), c.alive);
    if (c.alive) {
      EXPECT_EQ(extended_expiry(t, at(c.used_at)), at(c.new_expiry));
    }
  }
  // Used every few days, it still ends a month after the sign-in.
  SessionTimes s = start_session(at(0h));
  for (auto now = at(0h); now < at(24h * 40); now += 24h * 3) {
    if (!session_alive(s, now)) {
      EXPECT_GE(now, at(24h * 30));
      break;
    }
    s.expires = extended_expiry(s, now);
    EXPECT_LE(s.expires, at(24h * 30));
  }
  EXPECT_FALSE(session_alive(s, at(24h * 30)));
  // A stored expiry past the month (written by hand, say) does not extend the month.
  SessionTimes odd{at(0h), at(24h * 90)};
  EXPECT_FALSE(session_alive(odd, at(24h * 31)));
}

TEST(AccessSession, ExpiryIsWrittenBackOnlyWhenItMoves) {
  auto t = start_session(at(0h));
  EXPECT_FALSE(expiry_worth_storing(t, extended_expiry(t, at(0h) + 30s)));
  EXPECT_TRUE(expiry_worth_storing(t, extended_expiry(t, at(1h))));
}

TEST(AccessPassword, Rule) {
  struct Case {
    std::string password;
    bool ok;
  };
  const Case cases[] = {
      {"", false},
      {"1234567", false},
      {"12345678", true},
      {"correct horse battery", true},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", false},  // seven characters in 14 bytes
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", true},
      {"abcdefgh\n", false},
      {"abcd\tefgh", false},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.substr(0, 20));
    EXPECT_EQ(!password_problem(c.password).has_value(), c.ok);
  }
}

TEST(AccessPassword, HashVerifiesOnlyItsPassword) {
  ASSERT_TRUE(password_hashing_available());
  auto h = hash_password("correct horse");
  ASSERT_TRUE(h) << h.error();
  EXPECT_TRUE(h->starts_with("$argon2id$")) << *h;
  EXPECT_EQ(h->find("correct horse"), std::string::npos);
  EXPECT_TRUE(verify_password(*h, "correct horse"));
  EXPECT_FALSE(verify_password(*h, "correct hors"));
  EXPECT_FALSE(verify_password(*h, "correct horse "));
  EXPECT_FALSE(verify_password(*h, ""));
  // Salted: the same password hashes differently each time, and both verify.
  auto h2 = hash_password("correct horse");
  ASSERT_TRUE(h2);
  EXPECT_NE(*h, *h2);
  EXPECT_TRUE(verify_password(*h2, "correct horse"));
  // A damaged or empty stored value verifies nothing.
  EXPECT_FALSE(verify_password("", "correct horse"));
  EXPECT_FALSE(verify_password(h->substr(0, h->size() - 4), "correct horse"));
}

TEST(AccessPassword, HashFromAnotherBuildVerifies) {
  // Made by Debian's libsodium on Linux: each build's Argon2id (the Windows one is
  // compiled from source, with its own vector code paths) must check what the other
  // stored, and tell a near miss apart.
  const std::string stored =
      "$argon2id$v=19$m=65536,t=2,p=1$ozkfm6fE4TRExrrB0h+GVg$6ol6HObaE4jlTPfhAac7ga6oawhod6zvrEpd3EeVc0A";
  EXPECT_TRUE(verify_password(stored, "p\xc3\xa4ssword longer"));
  EXPECT_FALSE(verify_password(stored, "p\xe4ssword longer"));  // the same text in Latin-1
  EXPECT_FALSE(verify_password(stored, "password longer"));
}

TEST(AccessSecrets, RandomAndHashed) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto s = random_secret();
    ASSERT_EQ(s.size(), 43u) << s;
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << s;
    EXPECT_TRUE(seen.insert(s).second);
  }
  // SHA-256 test vector; the stored form is hex, never the secret itself.
  EXPECT_EQ(secret_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(secret_hash("tarvo_a"), secret_hash("tarvo_b"));
}

TEST(AccessHeaders, CookieValue) {
  struct Case {
    const char* header;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"tarvo_session=abc", "abc"},
      {"a=1; tarvo_session=abc; b=2", "abc"},
      {"a=1;tarvo_session=abc", "abc"},
      {"tarvo_session=\"abc\"", "abc"},
      {"xtarvo_session=abc", std::nullopt},
      {"tarvo_session_x=abc", std::nullopt},
      {"tarvo_session", std::nullopt},
      {"tarvo_session=abc; tarvo_session=def", std::nullopt},  // a planted second cookie
      {"tarvo_session=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(cookie_value(c.header, kSessionCookie), c.want);
  }
}

TEST(AccessHeaders, BearerAndReferer) {
  EXPECT_EQ(bearer_token("Bearer tarvo_x"), "tarvo_x");
  EXPECT_EQ(bearer_token("bearer  tarvo_x "), "tarvo_x");
  EXPECT_EQ(bearer_token("Basic dXNlcjpwYXNz"), std::nullopt);
  EXPECT_EQ(bearer_token("Bearer"), std::nullopt);
  EXPECT_EQ(bearer_token("Bearer a b"), std::nullopt);
  EXPECT_EQ(bearer_token("Bearer a,b"), std::nullopt);

  EXPECT_EQ(referer_origin("https://10.0.0.2:48081/#/settings"), "https://10.0.0.2:48081");
  EXPECT_EQ(referer_origin("http://Box.local/page?x=1"), "http://box.local");
  EXPECT_EQ(referer_origin("http://box.local"), "http://box.local");
  EXPECT_EQ(referer_origin("/relative"), "");
  EXPECT_EQ(referer_origin("http:///x"), "");
}

TEST(AccessHeaders, SessionCookieFlags) {
  EXPECT_EQ(session_cookie("v", 60s, false), "tarvo_session=v; Max-Age=60; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(session_cookie("v", 60s, true), "tarvo_session=v; Max-Age=60; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(cleared_session_cookie(true), "tarvo_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict; Secure");
}
