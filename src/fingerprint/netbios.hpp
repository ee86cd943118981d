// NetBIOS node-status (NBSTAT) query and the reader of its reply. No sockets here.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvo::fingerprint {

// The 50-byte request for the wildcard name "*".
const std::array<std::uint8_t, 50>& netbios_status_request();

// Whether a datagram answers that request: a response (not a query) carrying
// its transaction id. Anything else on the probe's port is another sender's.
bool answers_status_request(std::span<const std::uint8_t> datagram);

// The first registered name of a node-status reply, trailing white space
// removed; nothing for a short reply, no names, or an empty name.
std::optional<std::string> parse_netbios_reply(std::span<const std::uint8_t> reply);

}  // namespace tarvo::fingerprint
