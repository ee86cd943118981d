// Time text: the one form every stored and reported instant takes.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// RFC 3339 UTC with "+00:00" and the shortest of 0, 3, 6 or 9 fractional digits
// that states the instant exactly, e.g. 2025-03-01T10:15:30.123456700+00:00.
std::string format_time(SysTime t);
std::string now_text();

// Console form: six fractional digits and a trailing Z.
std::string format_log_time(SysTime t);

// An RFC 3339 instant read back: the UTC instant and the offset it was written with.
struct ParsedTime {
  SysTime utc;
  std::chrono::minutes offset{0};
};
std::optional<ParsedTime> parse_time(std::string_view text);

// Writes `t` shifted to `offset`, in the same shortest-fraction form.
std::string format_time_with_offset(SysTime t, std::chrono::minutes offset);

// The same form from its parts: the local date and time in whole seconds, the
// fraction in nanoseconds (0 to 999999999) and the offset. For instants past the
// nanosecond clock's range (it ends in 2262).
std::string format_time_parts(std::chrono::sys_seconds local, long long nanos, std::chrono::minutes offset);

}  // namespace tarvo::core
