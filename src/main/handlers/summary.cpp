// GET /api/summary: stored device counts and the network in one record.
#include "main/handlers/handlers.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::app {

Reply get_summary(AppState& state, Request&) {
  std::uint64_t total = 0, online = 0, fresh = 0, blocked = 0;
  // A failed read counts nothing; the dashboard still gets the network.
  if (auto devices = state.db->get_all_devices()) {
    for (const auto& d : *devices) {
      ++total;
      online += d.is_online;
      fresh += d.is_new;
      blocked += d.is_blocked;
    }
  }
  auto info = co_await state.scanner->get_network_info();
  auto or_unknown = [](const std::optional<std::string>& v) { return v ? *v : std::string("Unknown"); };

  core::Json j = core::Json::object();
  j["totalDevices"] = total;
  j["onlineDevices"] = online;
  j["newDevices"] = fresh;
  j["blockedDevices"] = blocked;
  j["networkName"] = or_unknown(info.ssid);
  j["gatewayIp"] = or_unknown(info.gateway_ip);
  j["localIp"] = or_unknown(info.local_ip);
  j["internetStatus"] = info.has_internet ? "connected" : "disconnected";
  co_return http::json_response(j);
}

}  // namespace tarvo::app
