// The query-string reader and the value readers the query records use.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/text.hpp"
#include "http/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace h = tarvo::http;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  h::QueryReader q(raw);
  // The names the service's query records ask for, plus the empty name.
  for (std::string_view name : {"limit", "unreadOnly", "hours", ""}) {
    auto v = q.get(name);
    if (!v || !*v) continue;
    const std::string& s = **v;
    if (!tarvo::core::is_valid_utf8(s)) __builtin_trap();
    auto u = h::parse_query_unsigned(name, s, std::numeric_limits<std::uint64_t>::max());
    auto i = h::parse_query_signed(name, s);
    // Both readers take the same digits, so they agree wherever both ranges hold the value.
    if (u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        (!i || static_cast<std::uint64_t>(*i) != *u))
      __builtin_trap();
    // "-0" is a signed zero but no unsigned number: a minus sign is never an unsigned digit.
    if (i && *i >= 0 && s.front() != '-' && (!u || *u != static_cast<std::uint64_t>(*i))) __builtin_trap();
    if (u && s.front() == '-') __builtin_trap();
    if (auto small = h::parse_query_unsigned(name, s, 100); small && *small > 100) __builtin_trap();
    (void)h::parse_query_bool(name, s);
  }
  return 0;
}
