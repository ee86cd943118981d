#include "diagnostics/text_read.hpp"

#include <algorithm>

#include <boost/asio/ip/address_v6.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/ipv4.hpp"

namespace tarvo::diagnostics {

std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<float> read_f32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes no sign of its own here (a second sign must not read) and
  // no hexadecimal; leading white space is not accepted either.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  for (char c : s)
    if (c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  float v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond float's range the reading is infinity, below it zero, as a float
    // reader rounds them; the digits themselves must still be well-formed.
    if (r.ptr != s.data() + s.size()) return std::nullopt;
    double d = 0;
    auto rd = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (rd.ec == std::errc{}) {
      v = std::fabs(d) > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                            : static_cast<float>(d);
    } else {
      auto e = s.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
      v = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    }
  } else if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

bool is_ipv4(std::string_view s) { return core::read_ipv4(s).has_value(); }

bool is_ipv6(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  // Hex digits, colons and the dots of an embedded IPv4 part only: no zone
  // ("%eth0"), and nothing the system's parser would stop at (a NUL byte ends
  // its text early, so "::\0junk" would read as "::").
  if (s.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(s, ec);
  return !ec;
}

bool is_address(std::string_view s) { return is_ipv4(s) || is_ipv6(s); }

bool one_of(std::string_view word, std::span<const std::string_view> table) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool starts_with(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool ends_with(std::string_view s, std::string_view p) { return s.ends_with(p); }

std::string_view strip_suffixes(std::string_view s, std::string_view suffix) {
  if (suffix.empty()) return s;
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

}  // namespace tarvo::diagnostics
