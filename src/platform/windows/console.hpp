// The command line's arguments from its UTF-16 text, as the C runtime splits it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform::windows {

// Nothing for an empty line or one that cannot be split (CommandLineToArgvW fails).
std::optional<std::vector<std::string>> arguments_of(const std::wstring& command_line);

}  // namespace tarvo::platform::windows
