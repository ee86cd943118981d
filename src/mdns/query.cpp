#include "mdns/query.hpp"

namespace tarvo::mdns {

std::vector<std::uint8_t> build_query(std::string_view service_type) {
  std::vector<std::uint8_t> q = {0x00, 0x00,  // id
                                 0x00, 0x00,  // flags
                                 0x00, 0x01,  // one question
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Our own constant types only: every part is short and non-empty.
  size_t start = 0;
  while (start <= service_type.size()) {
    size_t dot = service_type.find('.', start);
    if (dot == std::string_view::npos) dot = service_type.size();
    auto part = service_type.substr(start, dot - start);
    q.push_back(static_cast<std::uint8_t>(part.size()));
    q.insert(q.end(), part.begin(), part.end());
    start = dot + 1;
  }
  q.push_back(0x00);
  q.insert(q.end(), {0x00, 0x0C});  // PTR
  q.insert(q.end(), {0x80, 0x01});  // IN, unicast response wanted
  return q;
}

}  // namespace tarvo::mdns
