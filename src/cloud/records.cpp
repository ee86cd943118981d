#include "cloud/records.hpp"

namespace tarvo::cloud {

std::string debug_text(const CloudError& e) {
  switch (e.kind) {
    case CloudError::Kind::NetworkError: return "NetworkError(" + e.detail + ")";
    case CloudError::Kind::ApiError: return "ApiError(" + e.detail + ")";
    case CloudError::Kind::NotAuthenticated: return "NotAuthenticated";
  }
  return "NotAuthenticated";
}

std::string redact_decode_message(std::string_view m) {
  // The JSON parser quotes what it read last, and shape errors quote string values.
  if (auto cut = m.find("; last read"); cut != std::string_view::npos) m = m.substr(0, cut);
  std::string out;
  out.reserve(m.size());
  constexpr std::string_view marker = "string \"";
  size_t i = 0;
  while (i < m.size()) {
    if (m.compare(i, marker.size(), marker) == 0) {
      out += "string";
      size_t k = i + marker.size();
      while (k < m.size() && m[k] != '"') k += (m[k] == '\\') ? 2 : 1;
      i = k + 1;
      continue;
    }
    out += m[i++];
  }
  return out;
}

}  // namespace tarvo::cloud
