#include "access/crypto.hpp"

#include <sodium.h>

#include <array>

namespace tarvo::access {

namespace {

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

bool password_hashing_available() { return sodium_ready(); }

std::expected<std::string, std::string> hash_password(std::string_view password) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  std::array<char, crypto_pwhash_STRBYTES> out{};
  // The interactive costs (64 MiB, 2 passes): about 0.1 s on an idle desktop core
  // (0.9 s measured on a build machine under load; the moderate costs took 6.8 s
  // there, too slow for a phone's sign-in). The sign-in lets only two run at once.
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::unexpected("out of memory while hashing the password");
  return std::string(out.data());
}

bool verify_password(const std::string& stored, std::string_view password) {
  if (!sodium_ready() || stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string random_secret() {
  sodium_ready();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(text.data());
}

std::string secret_hash(std::string_view text) {
  sodium_ready();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

}  // namespace tarvo::access
