// The status and enable-request records, and the next-scan time.
#include <gtest/gtest.h>

#include "autoscan/status.hpp"

using namespace tarvo::autoscan;
using namespace tarvo::model;

TEST(AutoScanRecords, EnableRequestReadsStrictly) {
  struct Case {
    const char* body;
    std::optional<unsigned> interval;  // nothing: refused
  } cases[] = {
      {"{}", 5u},
      {R"({"intervalMinutes":15})", 15u},
      {R"({"intervalMinutes":0})", 0u},
      {R"({"intervalMinutes":4294967295})", 4294967295u},
      {R"({"other":true,"intervalMinutes":2})", 2u},
      {R"({"intervalMinutes":4294967296})", std::nullopt},
      {R"({"intervalMinutes":-1})", std::nullopt},
      {R"({"intervalMinutes":1.5})", std::nullopt},
      {R"({"intervalMinutes":"5"})", std::nullopt},
      {R"({"intervalMinutes":null})", std::nullopt},
      {R"({"intervalMinutes":1,"intervalMinutes":2})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = tarvo::core::parse_record<EnableAutoScanRequest>(c.body);
    ASSERT_EQ(r.has_value(), c.interval.has_value()) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(r->interval_minutes, *c.interval);
    }
  }
}

TEST(AutoScanRecords, StatusWritesEveryMemberInOrder) {
  AutoScanStatus s{true, 15, "2025-03-01T10:00:00+00:00", "2025-03-01T10:15:00+00:00", 7};
  EXPECT_EQ(to_json(s).dump(),
            R"({"enabled":true,"intervalMinutes":15,"lastScan":"2025-03-01T10:00:00+00:00",)"
            R"("nextScan":"2025-03-01T10:15:00+00:00","totalScans":7})");
}

TEST(AutoScanRecords, NextScanAddsTheIntervalAndKeepsTheOffset) {
  struct Case {
    bool enabled;
    std::uint32_t interval;
    std::optional<std::string> last;
    std::optional<std::string> next;
  } cases[] = {
      {true, 15, "2025-03-01T10:00:00+00:00", "2025-03-01T10:15:00+00:00"},
      {true, 5, "2025-03-01T23:58:30.123456+00:00", "2025-03-02T00:03:30.123456+00:00"},
      {true, 0, "2025-03-01T10:00:00.5+00:00", "2025-03-01T10:00:00.500+00:00"},
      {true, 90, "2025-03-01T23:00:00+05:30", "2025-03-02T00:30:00+05:30"},
      {true, 30, "2025-03-01T00:10:00-08:00", "2025-03-01T00:40:00-08:00"},
      {true, 1, "2025-03-01T10:00:00Z", "2025-03-01T10:01:00+00:00"},
      {true, 60 * 24 * 366, "2024-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00"},
      // Beyond the nanosecond clock range (year 2262) the sum is still right.
      {true, 4294967295u, "2025-03-01T10:00:00.25+00:00", "10191-04-16T14:15:00.250+00:00"},
      {false, 15, "2025-03-01T10:00:00+00:00", std::nullopt},
      {true, 15, std::nullopt, std::nullopt},
      {true, 15, "yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last.value_or("none"));
    EXPECT_EQ(next_scan_text(c.enabled, c.interval, c.last), c.next);
  }
}
