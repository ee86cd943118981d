// Per-user protection of secrets kept at rest (the saved cloud tokens).
//
// A protected value is text that starts with a fixed marker, so a value stored
// before protection was in use (no marker) can still be told apart and read.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

// The marker every protected value starts with.
inline constexpr std::string_view kProtectedPrefix = "tarvo-protected:v1:";

bool is_protected(std::string_view stored);

// Protects `plain` with the current user's key, creating the key on first use.
// The error text never contains the secret.
std::expected<std::string, std::string> protect_secret(std::string_view plain);

// The plain secret of a stored value: an unmarked value is returned as it is; a
// marked value that cannot be opened (another user's key, damaged text) is nothing.
std::optional<std::string> unprotect_secret(std::string_view stored);

}  // namespace tarvo::platform
