// The one identity of a device whose MAC is known, whichever channel heard it:
// the MAC with every ':' removed, lower-cased (a '-' stays).
#pragma once
#include <string>
#include <string_view>

namespace tarvo::mdns {

inline std::string device_id_from_mac(std::string_view mac) {
  std::string id;
  id.reserve(mac.size());
  for (char c : mac) {
    if (c == ':') continue;
    id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return id;
}

}  // namespace tarvo::mdns
