// Neighbour MACs on Windows: IP Helper's neighbour table and the own adapters.
#include "platform/neighbour.hpp"

#include "platform/windows/ip_helper.hpp"

namespace tarvo::platform {

std::optional<std::string> neighbour_mac(const std::string& ip) {
  return windows_facts::neighbour_mac_from(ip, windows::read_neighbours(), windows::read_adapters());
}

bool has_neighbour_entry(const std::string& ip) {
  return windows_facts::neighbour_mac_from(ip, windows::read_neighbours(), {}).has_value();
}

}  // namespace tarvo::platform
