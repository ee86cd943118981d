// Jitter and rate arithmetic, and the addresses derived from the base setting.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "speedtest/speed_math.hpp"
#include "support/env.hpp"
#include "speedtest/speed_tester.hpp"

namespace {

using namespace tarvo::speedtest;

TEST(SpeedMath, Jitter) {
  struct {
    const char* what;
    std::vector<double> samples;
    double jitter;
  } table[] = {
      {"no samples", {}, 0.0},
      {"one sample", {42.0}, 0.0},
      {"two samples", {10.0, 14.5}, 4.5},
      {"falling and rising count alike", {30.0, 20.0, 30.0}, 10.0},
      {"five probes", {20, 25, 22, 30, 21}, 6.25},
      {"steady", {7, 7, 7, 7}, 0.0},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.what);
    EXPECT_DOUBLE_EQ(jitter_of(t.samples), t.jitter);
  }
}

TEST(SpeedMath, Rate) {
  EXPECT_DOUBLE_EQ(megabits_per_second(5'000'000, 2.0), 20.0);
  EXPECT_DOUBLE_EQ(megabits_per_second(1'000'000, 0.5), 16.0);
  EXPECT_DOUBLE_EQ(megabits_per_second(0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(megabits_per_second(1000, 0.0), 0.0);
}

TEST(SpeedMath, Urls) {
  struct {
    const char* base;
    const char* download;
    const char* latency;
    const char* upload;
  } table[] = {
      {"https://speed.cloudflare.com", "https://speed.cloudflare.com/__down?bytes=10000000",
       "https://speed.cloudflare.com/cdn-cgi/trace", "https://speed.cloudflare.com/__up"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/__down?bytes=10000000", "http://127.0.0.1:8080/cdn-cgi/trace",
       "http://127.0.0.1:8080/__up"},
      {"http://h/prefix", "http://h/prefix/__down?bytes=10000000", "http://h/prefix/cdn-cgi/trace",
       "http://h/prefix/__up"},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.base);
    auto u = derive_urls(t.base);
    EXPECT_EQ(u.download, t.download);
    EXPECT_EQ(u.latency, t.latency);
    EXPECT_EQ(u.upload, t.upload);
  }
  // Only the download path itself is replaced, not an earlier look-alike.
  EXPECT_EQ(latency_url_from("http://h/__down?bytes=10000000/__down?bytes=10000000"),
            "http://h/__down?bytes=10000000/cdn-cgi/trace");
}

TEST(SpeedMath, BaseFromEnvironment) {
  tarvo::test::unset_env("TARVO_SPEEDTEST_URL");
  EXPECT_EQ(SpeedTester::from_environment().download_url(), "https://speed.cloudflare.com/__down?bytes=10000000");
  tarvo::test::set_env("TARVO_SPEEDTEST_URL", "");
  EXPECT_EQ(SpeedTester::from_environment().upload_url(), "https://speed.cloudflare.com/__up");
  tarvo::test::set_env("TARVO_SPEEDTEST_URL", "http://127.0.0.1:9");
  auto t = SpeedTester::from_environment();
  EXPECT_EQ(t.download_url(), "http://127.0.0.1:9/__down?bytes=10000000");
  EXPECT_EQ(t.latency_url(), "http://127.0.0.1:9/cdn-cgi/trace");
  tarvo::test::unset_env("TARVO_SPEEDTEST_URL");
}

}  // namespace

namespace {

TEST(SpeedMath, TransferLimits) {
  // Every transfer has a limit by default.
  TransferLimits d;
  EXPECT_GT(d.probe_ms, 0);
  EXPECT_GT(d.download_ms, 0);
  EXPECT_GT(d.upload_ms, 0);
  auto l = parse_limits("500,1000,2000");
  ASSERT_TRUE(l);
  EXPECT_EQ((std::array{l->probe_ms, l->download_ms, l->upload_ms}), (std::array{500L, 1000L, 2000L}));
  EXPECT_EQ(l->stall_ms, d.stall_ms);  // the stall time is optional
  EXPECT_GT(d.stall_ms, 0);
  auto with_stall = parse_limits("500,1000,2000,750");
  ASSERT_TRUE(with_stall);
  EXPECT_EQ(with_stall->stall_ms, 750);
  EXPECT_EQ(with_stall->upload_ms, 2000);
  for (const char* bad : {"", "1,2", "1,2,3,4,5", "0,1,1", "1,2,3,0", "1,,1", "1, 2,3", "-1,2,3", "1,2,600001",
                          "a,b,c", "1,2,3,", "1,2,3,4,"})
    EXPECT_FALSE(parse_limits(bad)) << bad;
  EXPECT_TRUE(parse_limits("600000,1,1"));

  tarvo::test::set_env("TARVO_SPEEDTEST_LIMITS_MS", "300,400,500");
  EXPECT_EQ(SpeedTester::from_environment().limits().download_ms, 400);
  tarvo::test::set_env("TARVO_SPEEDTEST_LIMITS_MS", "nonsense");
  EXPECT_EQ(SpeedTester::from_environment().limits().download_ms, d.download_ms);
  tarvo::test::unset_env("TARVO_SPEEDTEST_LIMITS_MS");
}

}  // namespace
