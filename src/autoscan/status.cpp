#include "autoscan/status.hpp"

#include <chrono>
#include <cstdio>

#include "core/time_text.hpp"

namespace tarvo::autoscan {

namespace {

// The shared time formatter works in nanoseconds, which end in 2262; an interval
// of up to 2^32 minutes reaches past that, so the sum is formatted here in whole
// seconds plus the original fraction.
std::string format_seconds(std::chrono::sys_seconds local, long long nanos, std::chrono::minutes offset) {
  using namespace std::chrono;
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{local - day};
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                        static_cast<long long>(hms.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    }
    out += buf;
  }
  long long m = offset.count();
  char sign = m < 0 ? '-' : '+';
  if (m < 0) m = -m;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, m / 60, m % 60);
  return out + buf;
}

}  // namespace

std::optional<std::string> next_scan_text(bool enabled, std::uint32_t interval_minutes,
                                          const std::optional<std::string>& last_scan) {
  using namespace std::chrono;
  if (!enabled || !last_scan) return std::nullopt;
  auto parsed = core::parse_time(*last_scan);
  if (!parsed) return std::nullopt;
  sys_seconds whole = floor<seconds>(parsed->utc);
  long long nanos = (parsed->utc - whole).count();
  sys_seconds local = whole + minutes{interval_minutes} + parsed->offset;
  return format_seconds(local, nanos, parsed->offset);
}

}  // namespace tarvo::autoscan
