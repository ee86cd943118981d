// Windows' own tools for the diagnostics. netsh's interface report already has
// the "SSID :", "BSSID :", "Channel :" and "Signal : N%" lines the Wi-Fi reader
// takes, so it is the report itself; there is no per-interface second step.
#include "platform/tools.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/wide.hpp"

namespace tarvo::platform {

namespace {

// The tool's full path from the PATH directories, in order. A bare name would
// let CreateProcess look in the service's own directory and the working
// directory first (a ping.exe left there would run), then the system
// directories. A tool on no PATH directory is named as it would be in the first
// one, so its start fails as a missing program does.
std::string on_path(std::wstring_view name) {
  std::wstring exe = std::wstring(name) + L".exe";
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  if (n == 0 || GetEnvironmentVariableW(L"PATH", path.data(), n) == 0) return windows::narrow(exe);
  path.resize(n - 1);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD got = SearchPathW(path.c_str(), exe.c_str(), nullptr, static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (got == 0) break;
    if (got < found.size()) return windows::narrow(std::wstring_view(found.data(), got));
    found.resize(got);
  }
  std::wstring first = path.substr(0, path.find(L';'));
  if (first.empty()) return windows::narrow(exe);
  if (first.back() != L'\\' && first.back() != L'/') first += L'\\';
  return windows::narrow(first + exe);
}

}  // namespace

ToolCommand ping_command(std::uint32_t count, std::string_view host) {
  return {on_path(L"ping"), {"-n", std::to_string(count), "-w", "1000", std::string(host)}};
}

ToolCommand traceroute_command(std::uint32_t max_hops, std::string_view host) {
  return {on_path(L"tracert"), {"-h", std::to_string(max_hops), "-w", "2000", std::string(host)}};
}

ToolCommand nslookup_command(std::string_view record_type, std::string_view name) {
  return {on_path(L"nslookup"), {"-type=" + std::string(record_type), std::string(name)}};
}

boost::asio::awaitable<std::string> wifi_report(ProcessStop stop) {
  ToolCommand netsh{on_path(L"netsh"), {"wlan", "show", "interfaces"}};
  auto r = co_await run_process(std::move(netsh.program), std::move(netsh.args), std::move(stop));
  // The output is the report whatever netsh's exit code: without the wireless
  // service it fails with nothing on standard output, which reads as no network.
  if (!r) co_return std::string{};
  co_return std::move(r->stdout_text);
}

}  // namespace tarvo::platform
