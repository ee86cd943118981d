// The command line of a Windows child process. Windows hands a child one string;
// the child's C runtime (and CommandLineToArgvW) splits it into arguments again,
// so each argument is quoted such that the split gives back exactly that value.
// Pure text work, built on every platform so its tests run everywhere.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// One argument (not the program) as the C runtime will read it back: bare when it
// holds no white space or quote and is not empty, otherwise in quotes with every
// quote and every run of backslashes before a quote or the closing quote escaped.
std::string quote_windows_argument(std::string_view arg);

// The program followed by its quoted arguments, separated by single spaces.
// The program name is read back by simpler rules (no escapes at all), so it is
// quoted only when it holds white space. Nothing when a value cannot be carried:
// an empty program, a quote in the program, or a NUL anywhere.
std::optional<std::string> windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace tarvo::platform
