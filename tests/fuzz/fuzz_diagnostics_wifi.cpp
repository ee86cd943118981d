// The Wi-Fi report reader and the nmcli/iw renderers that feed it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnostics/parsers.hpp"
#include "platform/linux/parsers/wifi_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace d = tarvo::diagnostics;
  namespace p = tarvo::platform;
  if (auto w = d::parse_wifi_report(text); w && w->ssid.empty()) __builtin_trap();
  (void)d::parse_wifi_report(p::nmcli_wifi_report(text));
  for (const auto& iface : p::iw_interfaces(text)) (void)iface.size();
  (void)d::parse_wifi_report(p::iw_link_report(text));
  return 0;
}
