// Windows' own tools for the diagnostics. netsh's interface report already has
// the "SSID :", "BSSID :", "Channel :" and "Signal : N%" lines the Wi-Fi reader
// takes (under the display language's keys), so it is the report itself; there
// is no per-interface second step.
#include "platform/tools.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/wide.hpp"

namespace tarvo::platform {

namespace {

// The tool's full path in the system directory. A bare name would let
// CreateProcess look in the service's own directory and the working directory
// first (a ping.exe left there would run), and the first of that name on PATH
// may be another program altogether (Cygwin's or BIND's ping prints forms the
// readers do not take). Empty, so the start fails, if Windows cannot say where
// its system directory is.
std::string system_tool(std::wstring_view name) {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n >= dir.size()) {
    dir.resize(n);
    n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  }
  if (n == 0 || n >= dir.size()) return {};
  dir.resize(n);
  if (dir.back() != L'\\') dir += L'\\';
  return windows::narrow(dir + std::wstring(name) + L".exe");
}

// Windows' console tools write in the console's code page. A tool started
// without a window gets a console of its own with the system's OEM code page
// (850 on a French Windows, 866 Russian, 932 Japanese), never the UTF-8 the
// service sets for its own console, and prints in the display language.
std::function<std::string(std::string_view)> oem_decoder() {
  return [cp = GetOEMCP()](std::string_view bytes) { return windows::from_code_page(bytes, cp); };
}

}  // namespace

ToolCommand ping_command(std::uint32_t count, std::string_view host) {
  return {system_tool(L"ping"), {"-n", std::to_string(count), "-w", "1000", std::string(host)}, oem_decoder()};
}

ToolCommand traceroute_command(std::uint32_t max_hops, std::string_view host) {
  return {system_tool(L"tracert"), {"-h", std::to_string(max_hops), "-w", "2000", std::string(host)}, oem_decoder()};
}

ToolCommand nslookup_command(std::string_view record_type, std::string_view name) {
  return {system_tool(L"nslookup"), {"-type=" + std::string(record_type), std::string(name)}, oem_decoder()};
}

boost::asio::awaitable<std::string> wifi_report(ProcessStop stop) {
  ToolCommand netsh{system_tool(L"netsh"), {"wlan", "show", "interfaces"}, oem_decoder()};
  ProcessLimits limits;
  limits.decode = std::move(netsh.decode);
  auto r = co_await run_process(std::move(netsh.program), std::move(netsh.args), std::move(stop), std::move(limits));
  // The output is the report whatever netsh's exit code: without the wireless
  // service it fails with nothing on standard output, which reads as no network.
  if (!r) co_return std::string{};
  co_return std::move(r->stdout_text);
}

}  // namespace tarvo::platform
