// The system's own words for an error number it reported.
#pragma once
#include <string>

namespace tarvo::platform {

// errno on Linux, a GetLastError() code on Windows; UTF-8, without a final full stop.
std::string system_error_text(int code);

}  // namespace tarvo::platform
