// What comes back from the cloud and what is read back from stored rows: cloud replies
// into records, and the stored open-ports list through its fast and its full reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/records.hpp"
#include "core/json_text.hpp"

namespace {
namespace c = tarvo::cloud;

// String values a decoding failure must not quote: long enough, and shaped like a token
// (an upper-case letter and a digit) so no fixed message text can contain them. Member
// names may be quoted, so a value found inside one is not counted.
void secret_like(const c::Json& j, std::vector<std::string>& values, std::vector<std::string>& keys) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    bool upper = false, digit = false;
    for (char ch : s) upper |= ch >= 'A' && ch <= 'Z', digit |= ch >= '0' && ch <= '9';
    if (s.size() >= 8 && upper && digit) values.push_back(s);
  } else if (j.is_object()) {
    for (const auto& [k, v] : j.items()) keys.push_back(k), secret_like(v, values, keys);
  } else if (j.is_array()) {
    for (const auto& e : j) secret_like(e, values, keys);
  }
}

std::vector<std::string> secrets_of(std::string_view body) {
  std::vector<std::string> values, keys, out;
  if (auto j = tarvo::core::parse_json(body)) secret_like(*j, values, keys);
  for (auto& v : values) {
    bool in_key = false;
    for (const auto& k : keys) in_key |= k.find(v) != std::string::npos;
    if (!in_key) out.push_back(std::move(v));
  }
  return out;
}

template <class T>
void reply(long status, std::string_view body, const std::vector<std::string>& secrets) {
  auto r = c::read_cloud_reply<T>(c::TransferResult(c::HttpReply{status, std::string(body)}));
  if (r) {
    if (!c::is_success(status)) __builtin_trap();
    return;
  }
  if (r.error().kind == c::CloudError::Kind::NotAuthenticated) __builtin_trap();
  if (r.error().kind == c::CloudError::Kind::ApiError && c::is_success(status)) __builtin_trap();
  if (r.error().kind == c::CloudError::Kind::NetworkError)
    for (const auto& s : secrets)
      if (r.error().detail.find(s) != std::string::npos) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const long statuses[] = {200, 201, 299, 400, 401, 404, 500, 302};
  long status = statuses[data[0] % 8];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto secrets = secrets_of(body);
  switch (data[0] / 8 % 6) {
    case 0: reply<tarvo::model::AuthResponse>(status, body, secrets); break;
    case 1: reply<tarvo::model::MeResponse>(status, body, secrets); break;
    case 2: reply<tarvo::model::NetworkListResponse>(status, body, secrets); break;
    case 3: reply<tarvo::model::SyncResponse>(status, body, secrets); break;
    case 4: reply<tarvo::model::Network>(status, body, secrets); break;
    default: {
      // A stored ports column: the fast reader may decline, but what it reads must be
      // what the full reader reads.
      auto fast = tarvo::core::read_compact_u16_list(body);
      auto full = tarvo::core::parse_record<std::vector<std::uint16_t>>(body);
      if (fast && (!full || *full != *fast)) __builtin_trap();
    }
  }
  return 0;
}
