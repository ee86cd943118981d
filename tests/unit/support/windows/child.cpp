// A child program for the Windows runner's tests, as sh serves the Linux ones:
//   args ...    prints each argument after the mode as [value], as its C runtime read it
//   spew N      N bytes on standard output, then "done" on standard error
//   stdin       reads standard input to its end and prints how many bytes came
//   bytes       prints bytes that are not UTF-8
//   tree FILE   starts itself as "sleep", writes that grandchild's process id to FILE, sleeps
//   sleep       sleeps a minute
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

int start_sleeper(const wchar_t* pid_file) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return 2;
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Written whole under another name first, so a reader never sees half a number.
  std::wstring part = std::wstring(pid_file) + L".part";
  std::ofstream(std::filesystem::path(part)) << pi.dwProcessId;
  if (!MoveFileExW(part.c_str(), pid_file, MOVEFILE_REPLACE_EXISTING)) return 2;
  Sleep(60000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) {
      std::fputc('[', stdout);
      std::fputs(utf8(argv[i]).c_str(), stdout);
      std::fputc(']', stdout);
    }
    return 0;
  }
  if (mode == L"spew" && argc == 3) {
    long n = std::wcstol(argv[2], nullptr, 10);
    std::string block(4096, 'x');
    for (; n > 0; n -= static_cast<long>(block.size()))
      std::fwrite(block.data(), 1, n < static_cast<long>(block.size()) ? n : block.size(), stdout);
    std::fflush(stdout);
    std::fputs("done", stderr);
    return 0;
  }
  if (mode == L"stdin") {
    size_t total = 0;
    char buf[4096];
    for (size_t r; (r = std::fread(buf, 1, sizeof buf, stdin)) > 0;) total += r;
    std::printf("%zu", total);
    return 0;
  }
  if (mode == L"bytes") {
    std::fputs("a\xff" "b\xe2\x82", stdout);
    return 0;
  }
  if (mode == L"tree" && argc == 3) return start_sleeper(argv[2]);
  if (mode == L"sleep") {
    Sleep(60000);
    return 0;
  }
  return 2;
}
