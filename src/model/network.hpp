// The local network's facts and the outcome of one scan.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "model/device.hpp"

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
core::Json to_json(const NetworkInfo& n);

struct ScanResult {
  std::vector<Device> devices;
  std::uint64_t duration_ms = 0;
  std::string timestamp;
};
core::Json to_json(const ScanResult& r);

}  // namespace tarvo::model
