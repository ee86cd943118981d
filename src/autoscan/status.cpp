#include "autoscan/status.hpp"

#include <chrono>

#include "core/time_text.hpp"

namespace tarvo::autoscan {

std::optional<std::string> next_scan_text(bool enabled, std::uint32_t interval_minutes,
                                          const std::optional<std::string>& last_scan) {
  using namespace std::chrono;
  if (!enabled || !last_scan) return std::nullopt;
  auto parsed = core::parse_time(*last_scan);
  if (!parsed) return std::nullopt;
  sys_seconds whole = floor<seconds>(parsed->utc);
  long long nanos = (parsed->utc - whole).count();
  const sys_seconds local = whole + minutes{interval_minutes} + parsed->offset;
  // Whole seconds: an interval of up to 2^32 minutes reaches past the nanosecond clock.
  return core::format_time_parts(local, nanos, parsed->offset);
}

}  // namespace tarvo::autoscan
