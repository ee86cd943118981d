// The auto-scan API records: the status every endpoint answers and the enable request.
// Kept free of Asio so the reader can be fuzzed on its own.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "model/json.hpp"

namespace tarvo::model {

struct AutoScanStatus {
  bool enabled = false;
  std::uint32_t interval_minutes = 5;
  std::optional<std::string> last_scan;
  std::optional<std::string> next_scan;
  std::uint64_t total_scans = 0;
};
BOOST_DESCRIBE_STRUCT(AutoScanStatus, (), (enabled, interval_minutes, last_scan, next_scan, total_scans))
constexpr core::JsonRules json_rules(const AutoScanStatus*) { return kApiNames; }

struct EnableAutoScanRequest {
  std::uint32_t interval_minutes = 5;
};
BOOST_DESCRIBE_STRUCT(EnableAutoScanRequest, (), (interval_minutes))
// The interval may be left out (five minutes).
inline constexpr std::string_view kEnableMayBeAbsent[] = {"interval_minutes"};
constexpr core::JsonRules json_rules(const EnableAutoScanRequest*) {
  return {core::NameCase::camel, {}, kEnableMayBeAbsent};
}

}  // namespace tarvo::model
