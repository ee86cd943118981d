// The HTTP request fingerprinting sends and the decoding of what comes back.
#pragma once
#include <string>
#include <string_view>

namespace tarvo::fingerprint {

// "GET / HTTP/1.0" with Host set to the dotted address.
std::string http_banner_request(std::string_view ip);

// The bytes of the one read, as lower-cased text (invalid UTF-8 replaced).
std::string decode_http_banner(std::string_view bytes);

}  // namespace tarvo::fingerprint
