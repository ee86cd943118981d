// The auto-scan API records: the status every endpoint answers and the enable request.
// Kept free of Asio so the reader can be fuzzed on its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace tarvo::model {

struct AutoScanStatus {
  bool enabled = false;
  std::uint32_t interval_minutes = 5;
  std::optional<std::string> last_scan;
  std::optional<std::string> next_scan;
  std::uint64_t total_scans = 0;
};
core::Json to_json(const AutoScanStatus& s);

struct EnableAutoScanRequest {
  std::uint32_t interval_minutes = 5;
};
EnableAutoScanRequest read_json(const core::Json& j, EnableAutoScanRequest*);

}  // namespace tarvo::model
