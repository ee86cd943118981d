#include "core/json_names.hpp"

namespace tarvo::core::detail {

std::string camel_name(std::string_view member) {
  std::string out;
  out.reserve(member.size());
  bool upper = false;
  for (char c : member) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    out += (upper && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

}  // namespace tarvo::core::detail
