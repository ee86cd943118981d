// The few cryptographic operations sign-in needs, from libsodium.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace tarvo::access {

// False when libsodium could not start (no usable random source): then no
// password can be set or checked.
bool password_hashing_available();

// The Argon2id hash in its self-describing text form (salt and costs inside).
std::expected<std::string, std::string> hash_password(std::string_view password);
// True when `password` matches `stored` (a hash from hash_password).
bool verify_password(const std::string& stored, std::string_view password);

// 32 random bytes, base64url without padding (43 characters).
std::string random_secret();

// SHA-256 of `text`, as 64 lower-case hex digits: what the database keeps of a secret.
std::string secret_hash(std::string_view text);

}  // namespace tarvo::access
