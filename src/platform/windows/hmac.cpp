#include "platform/hmac.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <vector>

namespace tarvo::platform {

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char mac[32] = {};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0)
    return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<unsigned char> k(key.begin(), key.end());
  bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, k.empty() ? nullptr : k.data(), static_cast<ULONG>(k.size()),
                             0) == 0;
  if (ok) {
    std::vector<unsigned char> d(data.begin(), data.end());
    ok = BCryptHashData(hash, d.empty() ? nullptr : d.data(), static_cast<ULONG>(d.size()), 0) == 0 &&
         BCryptFinishHash(hash, mac, sizeof mac, 0) == 0;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return {};
  std::string out;
  for (unsigned char b : mac) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace tarvo::platform
