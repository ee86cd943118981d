// The auto-scan schedule text (the API records are in model/autoscan.hpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "model/autoscan.hpp"

namespace tarvo::autoscan {

// The earliest time the loop may start its next cycle: last_scan plus the interval,
// written with the offset the stored text carries. Nothing while disabled or when
// last_scan is absent or unreadable.
std::optional<std::string> next_scan_text(bool enabled, std::uint32_t interval_minutes,
                                          const std::optional<std::string>& last_scan);

}  // namespace tarvo::autoscan
