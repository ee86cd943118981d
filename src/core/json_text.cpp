#include "core/json_text.hpp"

#include "core/text.hpp"

namespace tarvo::core {

bool append_json_string(std::string& out, std::string_view s) {
  if (!is_valid_utf8(s)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

std::optional<std::vector<std::uint16_t>> read_compact_u16_list(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return std::nullopt;
  std::vector<std::uint16_t> out;
  s = s.substr(1, s.size() - 2);
  if (s.empty()) return out;
  for (;;) {
    size_t n = 0;
    std::uint32_t v = 0;
    while (n < s.size() && n < 6 && s[n] >= '0' && s[n] <= '9') v = v * 10 + static_cast<std::uint32_t>(s[n++] - '0');
    // A leading zero, no digits or a value past 65535 is left to the general parser.
    if (n == 0 || (n > 1 && s[0] == '0') || v > 65535) return std::nullopt;
    out.push_back(static_cast<std::uint16_t>(v));
    if (n == s.size()) return out;
    if (s[n] != ',') return std::nullopt;
    s.remove_prefix(n + 1);
  }
}

}  // namespace tarvo::core
