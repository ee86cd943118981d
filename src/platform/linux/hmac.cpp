#include "platform/hmac.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace tarvo::platform {

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  // Any key length: libsodium's multi-part form hashes a long key first, as HMAC does.
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&st, mac);
  std::string out;
  for (unsigned char b : mac) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace tarvo::platform
