// JSON forms of the cloud bodies: the sent ones written, the received ones read strictly.
#include "model/cloud.hpp"

namespace tarvo::model {

Json to_json(const LoginRequest& r) {
  Json j;
  j["email"] = r.email;
  j["password"] = r.password;
  return j;
}

Json to_json(const RegisterRequest& r) {
  Json j;
  j["email"] = r.email;
  j["password"] = r.password;
  return j;
}

Json to_json(const RefreshRequest& r) {
  Json j;
  j["refresh_token"] = r.refresh_token;
  return j;
}

Json to_json(const CreateNetwork& r) {
  Json j;
  j["name"] = r.name;
  j["ssid"] = core::nullable(r.ssid);
  j["bssid"] = core::nullable(r.bssid);
  j["gatewayIp"] = core::nullable(r.gateway_ip);
  j["subnet"] = core::nullable(r.subnet);
  j["location"] = core::nullable(r.location);
  return j;
}

Json to_json(const SyncDevice& d) {
  Json j;
  j["localId"] = d.local_id;
  j["mac"] = d.mac;
  j["ip"] = d.ip;
  j["hostname"] = core::nullable(d.hostname);
  j["vendor"] = core::nullable(d.vendor);
  j["deviceType"] = d.device_type;
  j["isOnline"] = d.is_online;
  j["firstSeen"] = d.first_seen;
  j["lastSeen"] = d.last_seen;
  return j;
}

Json to_json(const SyncRequest& r) {
  Json j;
  Json devices = Json::array();
  for (const auto& d : r.devices) devices.push_back(to_json(d));
  j["devices"] = std::move(devices);
  j["lastScan"] = core::nullable(r.last_scan);
  j["scanDurationMs"] = r.scan_duration_ms ? Json(*r.scan_duration_ms) : Json(nullptr);
  return j;
}

UserInfo read_json(const Json& j, UserInfo*) {
  core::ObjectReader r(j);
  return UserInfo{r.req<std::string>("id"), r.req<std::string>("email")};
}

AuthResponse read_json(const Json& j, AuthResponse*) {
  core::ObjectReader r(j);
  return AuthResponse{r.req<std::string>("accessToken"), r.req<std::string>("refreshToken"),
                      r.req<std::int64_t>("expiresIn"), r.req<UserInfo>("user")};
}

MeResponse read_json(const Json& j, MeResponse*) {
  core::ObjectReader r(j);
  return MeResponse{r.req<std::string>("id"), r.req<std::string>("email")};
}

Network read_json(const Json& j, Network*) {
  core::ObjectReader r(j);
  return Network{r.req<std::string>("id"), r.req<std::string>("name"), r.req<std::optional<std::string>>("ssid"),
                 r.req<std::optional<std::string>>("bssid")};
}

NetworkListResponse read_json(const Json& j, NetworkListResponse*) {
  core::ObjectReader r(j);
  return NetworkListResponse{r.req<std::vector<Network>>("networks")};
}

SyncResponse read_json(const Json& j, SyncResponse*) {
  core::ObjectReader r(j);
  return SyncResponse{r.req<std::int32_t>("synced"), r.req<std::int32_t>("newDevices"),
                      r.req<std::int32_t>("offlineDevices")};
}

ErrorResponse read_json(const Json& j, ErrorResponse*) {
  core::ObjectReader r(j);
  return ErrorResponse{r.req<std::string>("error")};
}

}  // namespace tarvo::model
