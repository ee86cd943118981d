#include "core/ipv4.hpp"

#include <cstdint>

namespace tarvo::core {

std::optional<boost::asio::ip::address_v4> read_ipv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || len > 3 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    value = (value << 8) | v;
    ++parts;
    if (i == s.size()) {
      if (parts != 4) return std::nullopt;
      return boost::asio::ip::address_v4(value);
    }
    if (s[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
}

}  // namespace tarvo::core
