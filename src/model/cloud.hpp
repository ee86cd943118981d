// The bodies sent to and read from the cloud service.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json.hpp"

namespace tarvo::model {

using core::Json;

// ---- sent -------------------------------------------------------------------

// Sign-in and registration send the same body.
struct LoginRequest {
  std::string email;
  std::string password;
};
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (email, password))
using RegisterRequest = LoginRequest;
struct RefreshRequest {
  std::string refresh_token;
};
BOOST_DESCRIBE_STRUCT(RefreshRequest, (), (refresh_token))
struct CreateNetwork {
  std::string name;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<std::string> gateway_ip;
  std::optional<std::string> subnet;
  std::optional<std::string> location;
};
BOOST_DESCRIBE_STRUCT(CreateNetwork, (), (name, ssid, bssid, gateway_ip, subnet, location))
constexpr core::JsonRules json_rules(const CreateNetwork*) { return kApiNames; }
struct SyncDevice {
  std::string local_id;
  std::string mac;
  std::string ip;
  std::optional<std::string> hostname;
  std::optional<std::string> vendor;
  std::string device_type;
  bool is_online = true;
  std::string first_seen;
  std::string last_seen;
};
BOOST_DESCRIBE_STRUCT(SyncDevice, (), (local_id, mac, ip, hostname, vendor, device_type, is_online, first_seen, last_seen))
constexpr core::JsonRules json_rules(const SyncDevice*) { return kApiNames; }
struct SyncRequest {
  std::vector<SyncDevice> devices;
  std::optional<std::string> last_scan;
  std::optional<std::uint64_t> scan_duration_ms;
};
BOOST_DESCRIBE_STRUCT(SyncRequest, (), (devices, last_scan, scan_duration_ms))
constexpr core::JsonRules json_rules(const SyncRequest*) { return kApiNames; }

// ---- received ---------------------------------------------------------------

struct UserInfo {
  std::string id;
  std::string email;
};
BOOST_DESCRIBE_STRUCT(UserInfo, (), (id, email))
struct AuthResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  UserInfo user;
};
BOOST_DESCRIBE_STRUCT(AuthResponse, (), (access_token, refresh_token, expires_in, user))
constexpr core::JsonRules json_rules(const AuthResponse*) { return kApiNames; }
// The account route answers the user alone.
using MeResponse = UserInfo;
struct Network {
  std::string id;
  std::string name;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
};
BOOST_DESCRIBE_STRUCT(Network, (), (id, name, ssid, bssid))
struct NetworkListResponse {
  std::vector<Network> networks;
};
BOOST_DESCRIBE_STRUCT(NetworkListResponse, (), (networks))
struct SyncResponse {
  std::int32_t synced = 0;
  std::int32_t new_devices = 0;
  std::int32_t offline_devices = 0;
};
BOOST_DESCRIBE_STRUCT(SyncResponse, (), (synced, new_devices, offline_devices))
constexpr core::JsonRules json_rules(const SyncResponse*) { return kApiNames; }
struct ErrorResponse {
  std::string error;
};
BOOST_DESCRIBE_STRUCT(ErrorResponse, (), (error))

}  // namespace tarvo::model
