// The sign-in throttle over an injected clock: per address, doubling to a bound,
// one warning per episode, and the bound across all addresses.
#include <gtest/gtest.h>

#include "access/throttle.hpp"

using namespace tarvo::access;
using namespace std::chrono_literals;
using Clock = SignInThrottle::Clock;

namespace {

ThrottleConfig small() {
  ThrottleConfig c;
  c.free_failures = 5;
  c.base_wait = 10s;
  c.max_wait = 60s;
  c.global_free_failures = 12;
  c.forget_after = 3600s;
  return c;
}

// Built by appending: g++ 12 warns (-Wrestrict, falsely) on a literal + std::to_string.
std::string numbered(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

}  // namespace

TEST(AccessThrottle, WaitsDoubleAfterFiveFailuresUpToTheBound) {
  SignInThrottle t(small());
  auto now = Clock::time_point{} + 1000h;
  // The wait after each failure; each next failure comes once the previous wait is over.
  struct Step {
    std::chrono::seconds wait;
    bool episode;
  };
  const Step steps[] = {{0s, false},  {0s, false},  {0s, false},  {0s, false}, {10s, true},
                        {20s, false}, {40s, false}, {60s, false}, {60s, false}};
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(++n);
    ASSERT_EQ(t.wait("10.0.0.5", now), 0s);
    auto f = t.record_failure("10.0.0.5", now);
    EXPECT_EQ(f.wait, s.wait);
    EXPECT_EQ(f.address_episode, s.episode);
    EXPECT_FALSE(f.global_episode);
    EXPECT_EQ(t.wait("10.0.0.5", now), s.wait);
    if (s.wait > 0s) {
      EXPECT_EQ(t.wait("10.0.0.5", now + s.wait - 1s), 1s);
      EXPECT_EQ(t.wait("10.0.0.5", now + s.wait - 1500ms), 2s);  // rounded up
    }
    now += s.wait;
  }
  // Another address is not held back by this one.
  EXPECT_EQ(t.wait("10.0.0.6", now - 1s), 0s);
  // A success ends the count: five more failures before the next wait, and a new episode.
  t.record_success("10.0.0.5");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.record_failure("10.0.0.5", now).wait, 0s);
  auto f = t.record_failure("10.0.0.5", now);
  EXPECT_EQ(f.wait, 10s);
  EXPECT_TRUE(f.address_episode);
}

TEST(AccessThrottle, QuietAddressStartsAfresh) {
  SignInThrottle t(small());
  auto now = Clock::time_point{} + 1000h;
  for (int i = 0; i < 5; ++i) t.record_failure("a", now);
  EXPECT_EQ(t.wait("a", now), 10s);
  now += 3600s;
  EXPECT_EQ(t.wait("a", now), 0s);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.record_failure("a", now).wait, 0s);
  EXPECT_TRUE(t.record_failure("a", now).address_episode);
}

TEST(AccessThrottle, ManyAddressesMeetTheGlobalBound) {
  SignInThrottle t(small());
  auto now = Clock::time_point{} + 1000h;
  // Four failures from each of three addresses: none alone waits, but together
  // they reach the global bound, and then every address waits, new ones too.
  SignInThrottle::Failure last;
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(t.wait(numbered("10.0.1.", i % 3), now), 0s) << i;
    last = t.record_failure(numbered("10.0.1.", i % 3), now);
  }
  EXPECT_TRUE(last.global_episode);
  EXPECT_FALSE(last.address_episode);
  EXPECT_EQ(last.wait, 10s);
  EXPECT_EQ(t.wait("10.0.9.9", now), 10s);
  EXPECT_FALSE(t.record_failure("10.0.9.9", now + 10s).global_episode);  // one warning per episode
  EXPECT_EQ(t.wait("10.0.9.8", now + 10s), 20s);
  // The right password from anyone ends the global episode.
  t.record_success("10.0.9.8");
  EXPECT_EQ(t.wait("10.0.9.7", now + 10s), 0s);
}

TEST(AccessThrottle, AddressTableStaysBounded) {
  auto c = small();
  c.max_addresses = 100;
  c.global_free_failures = 1000000;
  SignInThrottle t(c);
  auto now = Clock::time_point{} + 1000h;
  for (int i = 0; i < 5; ++i) t.record_failure("held", now);
  for (int i = 0; i < 1000; ++i) t.record_failure(numbered("x", i), now + 1s);
  // The oldest entries went first; the running wait of "held" was dropped only
  // because the table was full of newer entries. What matters: bounded memory,
  // and the newest addresses are still counted.
  EXPECT_LE(t.tracked_addresses(), 100u);
  for (int i = 0; i < 4; ++i) t.record_failure("x999", now + 1s);
  EXPECT_EQ(t.wait("x999", now + 1s), 10s);
}

TEST(AccessThrottle, RetryAfterRoundsUp) {
  EXPECT_EQ(retry_after_seconds(0ms), 1);
  EXPECT_EQ(retry_after_seconds(1ms), 1);
  EXPECT_EQ(retry_after_seconds(1000ms), 1);
  EXPECT_EQ(retry_after_seconds(1001ms), 2);
}
