// A stand-in for a Windows command-line tool (ping, tracert, nslookup, netsh),
// driven by files in %FAKE_TOOLS_DIR% the way fakes/tools/fake_tool.py is on Linux.
// The tool's name is the program's own file name without ".exe".
//
// Each call appends {"tool", "exe", "argv", "pid", "stdin"} to calls.jsonl (exe
// the program's own full path, argv as the C runtime split the command line;
// stdin "NUL" for the null device, "pipe", "file" or "console"), writes its process id to <tool>.pid, sleeps <tool>.sleep
// seconds if that file exists, copies <tool>.out to standard output and <tool>.err
// to standard error byte for byte, and exits with the code in <tool>.rc (0 without
// it). It opens no socket.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();
  return s;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool read_file(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  DWORD n = 0;
  out.clear();
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return true;
}

void write_file(const std::wstring& path, const std::string& text, bool append) {
  HANDLE h = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

void write_all(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  DWORD n = 0;
  for (std::size_t done = 0; done < text.size(); done += n) {
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0) return;
  }
}

std::string stdin_kind() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "null";
  DWORD mode = 0;
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: return json_string(GetConsoleMode(h, &mode) ? "console" : "NUL");
    case FILE_TYPE_PIPE: return json_string("pipe");
    case FILE_TYPE_DISK: return json_string("file");
    default: return "null";
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return 98;
  std::wstring name(self, len);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);
  const wchar_t* dir_env = _wgetenv(L"FAKE_TOOLS_DIR");
  if (!dir_env) return 99;
  std::wstring base = std::wstring(dir_env) + L"\\" + name;
  std::wstring dir = dir_env;

  std::string tool = utf8(name.c_str());
  std::string line = "{\"tool\": " + json_string(tool) + ", \"exe\": " + json_string(utf8(self)) + ", \"argv\": [";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? ", " : "") + json_string(utf8(argv[i]));
  line += "], \"pid\": " + std::to_string(GetCurrentProcessId()) + ", \"stdin\": " + stdin_kind() + "}\n";
  write_file(dir + L"\\calls.jsonl", line, true);
  write_file(base + L".pid", std::to_string(GetCurrentProcessId()), false);

  std::string text;
  if (read_file(base + L".sleep", text)) Sleep(static_cast<DWORD>(std::atof(text.c_str()) * 1000));
  if (read_file(base + L".out", text)) write_all(STD_OUTPUT_HANDLE, text);
  if (read_file(base + L".err", text)) write_all(STD_ERROR_HANDLE, text);
  int rc = read_file(base + L".rc", text) ? std::atoi(text.c_str()) : 0;
  return rc;
}
