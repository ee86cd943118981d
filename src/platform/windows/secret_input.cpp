#include <windows.h>

#include <iostream>

#include "platform/console.hpp"
#include "platform/windows/wide.hpp"

namespace tarvo::platform {

bool stdin_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

namespace {

// One line typed at the console, as UTF-8 whatever the console's input code page
// (ReadFile would hand over an ä in CP850 or 1252, and the browser sends UTF-8).
// Line input stays on (Backspace edits as usual); only the echo is turned off.
std::optional<std::string> read_console_line(HANDLE in, DWORD saved, const char* prompt) {
  SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::cerr << prompt << std::flush;  // after the echo is off, so nothing typed shows
  std::wstring line;
  bool got = false, ended = false;
  wchar_t buf[256];
  while (!ended) {
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &n, nullptr) || n == 0) break;
    got = true;
    for (DWORD i = 0; i < n && !ended; ++i) {
      if (buf[i] == L'\n') ended = true;
      else line += buf[i];
    }
  }
  SetConsoleMode(in, saved);
  SecureZeroMemory(buf, sizeof buf);
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  // Ctrl+Z at the start of the line is the console's end of input.
  if (line == L"\x1a") return std::nullopt;
  std::string out = windows::narrow(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return out;
}

}  // namespace

std::optional<std::string> read_secret_line(const char* prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (GetConsoleMode(in, &saved)) {
    auto line = read_console_line(in, saved, prompt);
    std::cerr << "\n";
    return line;
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (!got && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tarvo::platform
