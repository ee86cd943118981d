#include <gtest/gtest.h>

#include "core/time_text.hpp"

using namespace tarvo::core;
using namespace std::chrono;

TEST(TimeText, ShortestExactFraction) {
  SysTime base = sys_days{year{2025} / 3 / 1} + hours{10} + minutes{15} + seconds{30};
  struct Case {
    long long nanos;
    const char* text;
  } cases[] = {
      {0, "2025-03-01T10:15:30+00:00"},
      {123'000'000, "2025-03-01T10:15:30.123+00:00"},
      {100'000'000, "2025-03-01T10:15:30.100+00:00"},
      {123'456'000, "2025-03-01T10:15:30.123456+00:00"},
      {123'456'700, "2025-03-01T10:15:30.123456700+00:00"},
      {1, "2025-03-01T10:15:30.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time(base + nanoseconds{c.nanos}), c.text) << c.nanos;
}

TEST(TimeText, LogFormIsMicrosecondsWithZ) {
  SysTime t = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5} + nanoseconds{123'456'789};
  EXPECT_EQ(format_log_time(t), "2026-01-02T03:04:05.123456Z");
}

TEST(TimeText, ParseRoundTripAndOffsets) {
  auto p = parse_time("2025-03-01T10:15:30.123456700+00:00");
  ASSERT_TRUE(p);
  EXPECT_EQ(format_time(p->utc), "2025-03-01T10:15:30.123456700+00:00");
  auto q = parse_time("2025-03-01T12:15:30+02:00");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->offset, minutes{120});
  EXPECT_EQ(format_time(q->utc), "2025-03-01T10:15:30+00:00");
  EXPECT_EQ(format_time_with_offset(q->utc, q->offset), "2025-03-01T12:15:30+02:00");
  for (const char* bad : {"", "2025-03-01", "2025-13-01T00:00:00Z", "2025-03-01T10:15:30", "2025-03-01T10:15:30+0200",
                          "2025-03-01T10:15:30.Z", "2025-02-30T00:00:00Z"})
    EXPECT_FALSE(parse_time(bad)) << bad;
}

TEST(TimeText, TextOrderIsTimeOrderWithinSecond) {
  SysTime base = sys_days{year{2025} / 3 / 1};
  EXPECT_LT(format_time(base), format_time(base + milliseconds{1}));
  EXPECT_LT(format_time(base + milliseconds{1}), format_time(base + seconds{1}));
}
