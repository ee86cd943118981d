#include "core/time_text.hpp"

#include <charconv>
#include <cstdio>

namespace tarvo::core {
namespace {

using namespace std::chrono;

std::string fraction_text(long long nanos) {
  if (nanos == 0) return {};
  char buf[24];  // room for any long long, so no format can be cut short
  if (nanos % 1'000'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
  }
  return buf;
}

std::string date_time_text(sys_seconds local) {
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{local - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

std::string offset_text(minutes offset) {
  char off[32];
  long long m = offset.count();
  char sign = m < 0 ? '-' : '+';
  if (m < 0) m = -m;
  std::snprintf(off, sizeof off, "%c%02lld:%02lld", sign, m / 60, m % 60);
  return off;
}

bool read_int(std::string_view s, size_t pos, size_t len, int& out) {
  if (pos + len > s.size()) return false;
  for (size_t i = pos; i < pos + len; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return r.ec == std::errc{};
}

}  // namespace

std::string format_time_parts(sys_seconds local, long long nanos, minutes offset) {
  return date_time_text(local) + fraction_text(nanos) + offset_text(offset);
}

std::string format_time_with_offset(SysTime t, std::chrono::minutes offset) {
  const SysTime local = t + offset;
  const sys_seconds whole = floor<seconds>(local);
  return format_time_parts(whole, (local - whole).count(), offset);
}

std::string format_time(SysTime t) { return format_time_with_offset(t, std::chrono::minutes{0}); }

std::string now_text() { return format_time(time_point_cast<nanoseconds>(system_clock::now())); }

std::string format_log_time(SysTime t) {
  const sys_seconds whole = floor<seconds>(t);
  char frac[24];
  std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>((t - whole).count() / 1000));
  return date_time_text(whole) + frac + "Z";
}

std::optional<ParsedTime> parse_time(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int y, mo, d, h, mi, se;
  if (s.size() < 20) return std::nullopt;
  if (!read_int(s, 0, 4, y) || s[4] != '-' || !read_int(s, 5, 2, mo) || s[7] != '-' ||
      !read_int(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !read_int(s, 11, 2, h) ||
      s[13] != ':' || !read_int(s, 14, 2, mi) || s[16] != ':' || !read_int(s, 17, 2, se))
    return std::nullopt;
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!read_int(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !read_int(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = minutes{oh * 60 + om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  SysTime local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + nanoseconds{nanos};
  return ParsedTime{local - offset, offset};
}

}  // namespace tarvo::core
