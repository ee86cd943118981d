// The protection of the joined Wi-Fi network on Linux: NetworkManager's view of
// the access point the default route's wireless interface is joined to.
#include "platform/wifi_security.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/linux/parsers/facts.hpp"
#include "platform/linux/parsers/wifi_security.hpp"
#include "platform/process.hpp"

namespace tarvo::platform {

std::optional<WifiSecurity> read_wifi_security() {
  std::ifstream in("/proc/net/route", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string table(std::istreambuf_iterator<char>(in), {});
  auto route = parse_default_route(table);
  if (!route) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists("/sys/class/net/" + route->interface + "/wireless", ec)) return std::nullopt;
  // A stalled nmcli must not stall the security check: a short limit, as for the other facts.
  auto r = run_process_blocking("nmcli",
                                {"-t", "-f", "ACTIVE,SECURITY,WPA-FLAGS,RSN-FLAGS", "device", "wifi", "list",
                                 "ifname", route->interface, "--rescan", "no"},
                                std::chrono::milliseconds(2000), std::size_t{1} << 20);
  if (!r || r->exit_code != 0) return std::nullopt;
  return parse_nmcli_security(r->stdout_text);
}

}  // namespace tarvo::platform
