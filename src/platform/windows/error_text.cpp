#include "platform/error_text.hpp"

#include "platform/windows/wide.hpp"

namespace tarvo::platform {

std::string system_error_text(int code) { return windows::error_text(static_cast<DWORD>(code)); }

}  // namespace tarvo::platform
