// Facts about the network this machine sits on: addresses, resolvers, Wi-Fi.
//
// read_network_facts gathers what the operating system can tell; anything it
// cannot tell stays absent. Each layer's readers of what its system reports live
// in its own parsers/ folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

// In the order the API writes them (model/network.hpp describes the record).
struct NetworkFacts {
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<std::string> local_ip;
  std::optional<std::string> gateway_ip;
  std::optional<std::string> subnet_mask;
  std::vector<std::string> dns_servers;
  // No system reports it: the scanner's own check fills it; here it stays false.
  bool has_internet = false;
  bool is_wifi = false;
  std::optional<std::int32_t> signal_strength;  // dBm
};

// Blocking (reads files, may run `nmcli` or `iw`, each for at most a couple of
// seconds): call it from the blocking pool.
NetworkFacts read_network_facts();

// Only the default route's local address, its mask and the gateway: no resolver
// files, no Wi-Fi tools. What a scan needs, without waiting on `nmcli`.
NetworkFacts read_local_addresses();

}  // namespace tarvo::platform
