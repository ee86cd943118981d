// The Windows console: UTF-8 output, ANSI sequences (virtual-terminal mode), no
// QuickEdit; and the UTF-16 command line.
#include "platform/console.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/console.hpp"
#include "platform/windows/wide.hpp"

namespace tarvo::platform {

namespace windows {

std::optional<std::vector<std::string>> arguments_of(const std::wstring& command_line) {
  // An empty line would make CommandLineToArgvW name the current program instead.
  if (command_line.empty()) return std::nullopt;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &n);
  if (!argv) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace windows

namespace {

// The console as it was, put back when the console ends the service, so the
// user's command prompt keeps its QuickEdit and code page.
HANDLE g_input = nullptr;
DWORD g_input_mode = 0;
UINT g_output_cp = 0;

BOOL WINAPI restore_console(DWORD) {
  if (g_input) SetConsoleMode(g_input, g_input_mode);
  if (g_output_cp) SetConsoleOutputCP(g_output_cp);
  return FALSE;  // then the default handling ends the process
}

}  // namespace

bool prepare_console() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD in_mode = 0;
  if (in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &in_mode) && (in_mode & ENABLE_QUICK_EDIT_MODE)) {
    // ENABLE_EXTENDED_FLAGS makes the console take the QuickEdit bit from this call.
    if (SetConsoleMode(in, (in_mode & ~ENABLE_QUICK_EDIT_MODE) | ENABLE_EXTENDED_FLAGS)) {
      g_input = in;
      g_input_mode = in_mode | ENABLE_EXTENDED_FLAGS;
    }
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
    if (g_input) SetConsoleCtrlHandler(restore_console, TRUE);
    return true;  // not a console
  }
  // The log is UTF-8; the console would show it in its OEM code page otherwise.
  UINT cp = GetConsoleOutputCP();
  if (cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) g_output_cp = cp;
  if (g_input || g_output_cp) SetConsoleCtrlHandler(restore_console, TRUE);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  if (auto args = windows::arguments_of(GetCommandLineW())) return std::move(*args);
  return {argv, argv + argc};
}

}  // namespace tarvo::platform
