// The platform's command-line tools for the diagnostics: which program and which
// argument vector stands for each logical tool, and the Wi-Fi report, for which
// each platform runs its own sequence of tools.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace tarvo::platform {

struct ToolCommand {
  std::string program;            // on PATH on Linux; a full path on Windows (its system directory)
  std::vector<std::string> args;  // request values last, one argument each
  // How the tool's bytes become UTF-8; unset: they are UTF-8 already (invalid
  // sequences replaced). Windows' tools write in the OEM code page.
  std::function<std::string(std::string_view)> decode{};
};

// Echo requests: `count` of them, one second of waiting for each reply.
ToolCommand ping_command(std::uint32_t count, std::string_view host);
// Route trace: at most `max_hops`, two seconds of waiting per probe.
ToolCommand traceroute_command(std::uint32_t max_hops, std::string_view host);
// Name lookup of one record type.
ToolCommand nslookup_command(std::string_view record_type, std::string_view name);

// The Wi-Fi network in use as report lines ("SSID : ...", "BSSID : ...",
// "Channel : ...", "Signal : N%"): NetworkManager's list, or failing that iw's
// link of each wireless interface, on Linux; netsh's interface report on
// Windows. Empty when no network is in use or no tool could start. Like the
// other diagnostics' tools it has no time limit of its own: `stop` ends the
// tool running and the rest of the sequence.
boost::asio::awaitable<std::string> wifi_report(ProcessStop stop = {});

}  // namespace tarvo::platform
