// Readers of the diagnostics tools' text output. Pure functions of the text:
// they never fail as a whole, unreadable parts fall back to defaults.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/diagnostics.hpp"

namespace tarvo::diagnostics {

// The counters, loss and round-trip times of a ping summary; `host` and
// `error` are left for the caller. Reads the "packets transmitted" and
// "min/avg/max" lines, and Windows' "Packets: Sent = ..." and "Minimum = ..."
// lines, where the address is the bracketed one of the "Pinging" header and
// router answers of "Destination host unreachable" are not replies.
model::PingResult parse_ping_output(std::string_view output, std::uint32_t count);

// One hop per numbered line after the first; `destination` is the traced host.
// Windows hops are read too: "<1 ms" times (the bound), "name [address]", a
// line whose first probes are "*" but which ends in an address, and the
// address of the "Tracing route to NAME [ADDR]" header reaching the destination.
model::TracerouteResult parse_traceroute_output(std::string_view output, std::string_view destination);

// What an nslookup output says, in any display language: the server's name and
// address, the answer's name, its addresses (lines that are an address, and the
// address of the "Address:"/"Addresses:" lines after the server's own), and the
// English reason of a "*** ... : Non-existent domain" failure line.
struct NslookupReading {
  std::optional<std::string> server, server_address, name, failure;
  std::vector<std::string> addresses;
};
NslookupReading read_nslookup(std::string_view output);

// The answer lines of a lookup. For "A" and "AAAA" only the answer's addresses
// (read_nslookup); for other types every line but blanks and ";" comments.
std::vector<std::string> parse_nslookup_output(std::string_view output, std::string_view record_type);

// The connection described by a report of "SSID :", "BSSID :", "Channel :" and
// "Signal : N%" lines, netsh's keys of the other languages seen included;
// nothing when it names no network.
std::optional<model::WifiAnalysis> parse_wifi_report(std::string_view report);

// Derived values of the Wi-Fi record.
std::uint32_t channel_frequency_mhz(std::uint32_t channel);
std::int32_t quality_to_dbm(std::uint32_t quality_percent);

// A value the tools would read as an option.
bool looks_like_option(std::string_view value);

}  // namespace tarvo::diagnostics
