// Paths as UTF-8 text. The command line is read as UTF-8 on every system; a path
// made from a narrow string on Windows would read it in the ANSI code page.
#pragma once
#include <filesystem>
#include <string>

namespace tarvo::core {

inline std::filesystem::path path_from_utf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tarvo::core
