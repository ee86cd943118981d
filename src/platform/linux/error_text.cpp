#include "platform/error_text.hpp"

#include <cstring>

namespace tarvo::platform {

std::string system_error_text(int code) {
  char buf[256];
  // The GNU strerror_r: returns the text, which may or may not be in buf.
  return ::strerror_r(code, buf, sizeof buf);
}

}  // namespace tarvo::platform
