#include "access/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <array>

#include "platform/base64.hpp"

namespace tarvo::access {

namespace {

// base64url without padding, from the standard alphabet.
std::string base64url(const unsigned char* p, std::size_t n) {
  std::string out = platform::base64_encode(std::string_view(reinterpret_cast<const char*>(p), n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

bool password_hashing_available() { return false; }

std::expected<std::string, std::string> hash_password(std::string_view) {
  return std::unexpected("not available in this build");
}

bool verify_password(const std::string&, std::string_view) { return false; }

std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  auto out = base64url(bytes.data(), bytes.size());
  SecureZeroMemory(bytes.data(), bytes.size());
  return out;
}

std::string secret_hash(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string copy(text);
  bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  if (ok) {
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(copy.data()), static_cast<ULONG>(copy.size()), 0) == 0 &&
         BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace tarvo::access
