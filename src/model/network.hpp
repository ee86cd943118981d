// The local network's facts and the outcome of one scan.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/device.hpp"
#include "model/json.hpp"

namespace tarvo::model {

struct NetworkInfo {
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<std::string> local_ip;
  std::optional<std::string> gateway_ip;
  std::optional<std::string> subnet_mask;
  std::vector<std::string> dns_servers;
  bool has_internet = false;
  bool is_wifi = false;
  std::optional<std::int32_t> signal_strength;
};
BOOST_DESCRIBE_STRUCT(NetworkInfo, (), (ssid, bssid, local_ip, gateway_ip, subnet_mask, dns_servers, has_internet, is_wifi, signal_strength))
constexpr core::JsonRules json_rules(const NetworkInfo*) { return kApiNames; }

struct ScanResult {
  std::vector<Device> devices;
  std::uint64_t duration_ms = 0;
  std::string timestamp;
};
BOOST_DESCRIBE_STRUCT(ScanResult, (), (devices, duration_ms, timestamp))
constexpr core::JsonRules json_rules(const ScanResult*) { return kApiNames; }

}  // namespace tarvo::model
