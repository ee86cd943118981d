// The Linux Wi-Fi report's pieces: nmcli's and iw's argument vectors and the
// readers that render their output into the report's label form. Plain text
// work, so tests feed them fixed output.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tools.hpp"

namespace tarvo::platform {

// NetworkManager's list of visible networks (the one in use is marked), or
// failing that iw's interface list and the link of each interface.
ToolCommand nmcli_wifi_command();
ToolCommand iw_dev_command();
ToolCommand iw_link_command(std::string_view interface);

// One line of nmcli's terse form: fields split at ':', with '\:' and '\\'
// standing for the characters themselves.
std::vector<std::string> nmcli_terse_fields(std::string_view line);

// The report lines ("SSID : ...", "BSSID : ...", "Channel : ...", "Signal : N%")
// of the network in use; empty when nmcli shows none in use.
std::string nmcli_wifi_report(std::string_view nmcli_output);
// Interface names from `iw dev`.
std::vector<std::string> iw_interfaces(std::string_view iw_dev_output);
// The report lines of one `iw dev IFACE link`; empty when not connected.
std::string iw_link_report(std::string_view iw_link_output);

// Signal quality in percent for a level in dBm: the inverse of the quality to
// dBm rule (dBm = quality * 60 / 100 - 100), rounded up so that converting back
// gives the level again; 0 to 100.
std::uint32_t dbm_to_quality(std::int32_t dbm);
// The channel of a centre frequency in MHz (2.4, 5 and 6 GHz bands); 0 when unknown.
std::uint32_t frequency_to_channel(std::uint32_t mhz);

}  // namespace tarvo::platform
