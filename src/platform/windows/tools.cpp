// Windows' own tools for the diagnostics. netsh's interface report already has
// the "SSID :", "BSSID :", "Channel :" and "Signal : N%" lines the Wi-Fi reader
// takes, so it is the report itself; there is no per-interface second step.
#include "platform/tools.hpp"

namespace tarvo::platform {

namespace {
ToolCommand netsh_interfaces() { return {"netsh", {"wlan", "show", "interfaces"}}; }
}  // namespace

ToolCommand ping_command(std::uint32_t count, std::string_view host) {
  return {"ping", {"-n", std::to_string(count), "-w", "1000", std::string(host)}};
}

ToolCommand traceroute_command(std::uint32_t max_hops, std::string_view host) {
  return {"tracert", {"-h", std::to_string(max_hops), "-w", "2000", std::string(host)}};
}

ToolCommand nslookup_command(std::string_view record_type, std::string_view name) {
  return {"nslookup", {"-type=" + std::string(record_type), std::string(name)}};
}

ToolCommand nmcli_wifi_command() { return netsh_interfaces(); }

// Reached only when netsh printed nothing: it is asked once more, and no
// interface names follow.
ToolCommand iw_dev_command() { return netsh_interfaces(); }

ToolCommand iw_link_command(std::string_view) { return netsh_interfaces(); }

std::string nmcli_wifi_report(std::string_view netsh_output) { return std::string(netsh_output); }

std::vector<std::string> iw_interfaces(std::string_view) { return {}; }

std::string iw_link_report(std::string_view) { return {}; }

}  // namespace tarvo::platform
