// Standard Base64 (RFC 4648, with padding): the text form of protected secrets.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical padded Base64 (stray characters,
// wrong length, bits set in the padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarvo::platform
