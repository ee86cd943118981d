// IPv4 addresses read from text, the same way on every platform.
#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string_view>

namespace tarvo::core {

// A dotted quad: four decimal parts 0..255 without leading zeros, nothing else.
// Asio's own reader is the system's, and Winsock's also takes "127.1", a single
// number and hex parts ("10.0.0" would be 10.0.0.0), which no caller means.
std::optional<boost::asio::ip::address_v4> read_ipv4(std::string_view s);

}  // namespace tarvo::core
