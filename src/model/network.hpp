// The local network's facts and the outcome of one scan.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/device.hpp"
#include "model/json.hpp"
#include "platform/network_facts.hpp"

// The network facts are the platform's record, as it reads them; the API writes
// them as they are, so their description stands here, beside the other records'.
namespace tarvo::platform {
BOOST_DESCRIBE_STRUCT(NetworkFacts, (),
                      (ssid, bssid, local_ip, gateway_ip, subnet_mask, dns_servers, has_internet, is_wifi,
                       signal_strength))
constexpr core::JsonRules json_rules(const NetworkFacts*) { return model::kApiNames; }
}  // namespace tarvo::platform

namespace tarvo::model {

using NetworkInfo = platform::NetworkFacts;

struct ScanResult {
  std::vector<Device> devices;
  std::uint64_t duration_ms = 0;
  std::string timestamp;
};
BOOST_DESCRIBE_STRUCT(ScanResult, (), (devices, duration_ms, timestamp))
constexpr core::JsonRules json_rules(const ScanResult*) { return kApiNames; }

}  // namespace tarvo::model
