// Records exchanged with the cloud service, the cloud failure kinds and the reading
// of a cloud reply. No Asio here: these are pure functions of bytes and records.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace tarvo::cloud {

using core::Json;

// ---- failures ---------------------------------------------------------------

struct CloudError {
  enum class Kind { NetworkError, ApiError, NotAuthenticated };
  Kind kind = Kind::NetworkError;
  std::string detail;  // transport/decoding error or the cloud's `error` text
  int status = 0;      // NotAuthenticated: the HTTP status of the refusal, when one came

  static CloudError network(std::string d) { return {Kind::NetworkError, std::move(d)}; }
  static CloudError api(std::string d) { return {Kind::ApiError, std::move(d)}; }
  static CloudError not_authenticated(int status = 0) { return {Kind::NotAuthenticated, {}, status}; }
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// "NetworkError(detail)", "ApiError(detail)" or "NotAuthenticated", for log lines.
std::string debug_text(const CloudError& e);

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

// ---- replies ----------------------------------------------------------------

// What came back from one request: the status and the whole body.
struct HttpReply {
  long status = 0;
  std::string body;
};
// A transfer either produced a reply or failed to go out / timed out (the text says why).
using TransferResult = std::expected<HttpReply, std::string>;

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// Reads a body as T; any failure becomes a NetworkError whose text carries no
// fragment of the body (a body may hold tokens).
template <class T>
CloudResult<T> decode_body(std::string_view body);

// The common handling of a reply: a failed transfer is NetworkError; 2xx reads the
// record (unreadable: NetworkError); any other status reads an ErrorResponse
// (ApiError with its text) or, failing that, is a NetworkError.
template <class T>
CloudResult<T> read_cloud_reply(const TransferResult& t) {
  if (!t) return std::unexpected(CloudError::network(t.error()));
  if (is_success(t->status)) return decode_body<T>(t->body);
  auto err = decode_body<ErrorResponse>(t->body);
  if (!err) return std::unexpected(err.error());
  return std::unexpected(CloudError::api(err->error));
}

// Message of a decoding failure without quoted values from the input.
std::string redact_decode_message(std::string_view message);

template <class T>
CloudResult<T> decode_body(std::string_view body) {
  auto j = core::parse_json(body);
  if (!j) return std::unexpected(CloudError::network("error decoding response body: " + redact_decode_message(j.error().message)));
  auto v = core::read_record<T>(*j);
  if (!v) return std::unexpected(CloudError::network("error decoding response body: " + redact_decode_message(v.error())));
  return std::move(*v);
}

}  // namespace tarvo::cloud
