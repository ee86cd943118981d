// The bodies sent to and read from the cloud service.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace tarvo::model {

using core::Json;

// ---- sent -------------------------------------------------------------------

struct LoginRequest {
  std::string email;
  std::string password;
};
struct RegisterRequest {
  std::string email;
  std::string password;
};
struct RefreshRequest {
  std::string refresh_token;
};
struct CreateNetwork {
  std::string name;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<std::string> gateway_ip;
  std::optional<std::string> subnet;
  std::optional<std::string> location;
};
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
struct SyncRequest {
  std::vector<SyncDevice> devices;
  std::optional<std::string> last_scan;
  std::optional<std::uint64_t> scan_duration_ms;
};

Json to_json(const LoginRequest& r);
Json to_json(const RegisterRequest& r);
Json to_json(const RefreshRequest& r);
Json to_json(const CreateNetwork& r);
Json to_json(const SyncDevice& d);
Json to_json(const SyncRequest& r);

// ---- received ---------------------------------------------------------------

struct UserInfo {
  std::string id;
  std::string email;
};
struct AuthResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  UserInfo user;
};
struct MeResponse {
  std::string id;
  std::string email;
};
struct Network {
  std::string id;
  std::string name;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
};
struct NetworkListResponse {
  std::vector<Network> networks;
};
struct SyncResponse {
  std::int32_t synced = 0;
  std::int32_t new_devices = 0;
  std::int32_t offline_devices = 0;
};
struct ErrorResponse {
  std::string error;
};

UserInfo read_json(const Json& j, UserInfo*);
AuthResponse read_json(const Json& j, AuthResponse*);
MeResponse read_json(const Json& j, MeResponse*);
Network read_json(const Json& j, Network*);
NetworkListResponse read_json(const Json& j, NetworkListResponse*);
SyncResponse read_json(const Json& j, SyncResponse*);
ErrorResponse read_json(const Json& j, ErrorResponse*);

}  // namespace tarvo::model
