// HMAC-SHA-256: libsodium on Linux, CNG (BCrypt) on Windows.
#pragma once
#include <string>
#include <string_view>

namespace tarvo::platform {

// The 64 lower-case hex digits of HMAC-SHA-256(key, data).
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

}  // namespace tarvo::platform
