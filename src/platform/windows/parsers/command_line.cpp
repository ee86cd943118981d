#include "platform/windows/parsers/command_line.hpp"

#include <algorithm>

namespace tarvo::platform {

namespace {
bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}
}  // namespace

std::string quote_windows_argument(std::string_view arg) {
  if (!needs_quotes(arg)) return std::string(arg);
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled so the closing quote stays a delimiter.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out.push_back('"');
    } else {
      out.append(backslashes, '\\');
      out.push_back(arg[i]);
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  if (program.empty() || program.find('"') != std::string_view::npos ||
      program.find('\0') != std::string_view::npos)
    return std::nullopt;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find('\0') != std::string::npos; }))
    return std::nullopt;
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos) {
    // push_back, not `= "\""`: g++ 12 under the sanitizers warns falsely (-Wrestrict) on that assignment.
    line.push_back('"');
    line += program;
    line += '"';
  } else {
    line = std::string(program);
  }
  for (const auto& a : args) {
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace tarvo::platform
