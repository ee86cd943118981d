#include "fingerprint/banner.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace tarvo::fingerprint {

std::string http_banner_request(std::string_view ip) {
  return fmt::format("GET / HTTP/1.0\r\nHost: {}\r\nUser-Agent: Tarvo/1.0\r\nConnection: close\r\n\r\n", ip);
}

std::string decode_http_banner(std::string_view bytes) { return core::to_lower_ascii(core::lossy_utf8(bytes)); }

}  // namespace tarvo::fingerprint
