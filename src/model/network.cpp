// JSON forms of the network facts and of a scan's outcome.
#include "model/network.hpp"

namespace tarvo::model {

core::Json to_json(const NetworkInfo& n) {
  auto opt = [](const auto& v) -> core::Json { return v ? core::Json(*v) : core::Json(nullptr); };
  core::Json j = core::Json::object();
  j["ssid"] = opt(n.ssid);
  j["bssid"] = opt(n.bssid);
  j["localIp"] = opt(n.local_ip);
  j["gatewayIp"] = opt(n.gateway_ip);
  j["subnetMask"] = opt(n.subnet_mask);
  j["dnsServers"] = core::Json::array();
  for (const auto& s : n.dns_servers) j["dnsServers"].push_back(s);
  j["hasInternet"] = n.has_internet;
  j["isWifi"] = n.is_wifi;
  j["signalStrength"] = opt(n.signal_strength);
  return j;
}

core::Json to_json(const ScanResult& r) {
  core::Json j = core::Json::object();
  j["devices"] = core::Json::array();
  for (const auto& d : r.devices) j["devices"].push_back(to_json(d));
  j["durationMs"] = r.duration_ms;
  j["timestamp"] = r.timestamp;
  return j;
}

}  // namespace tarvo::model
