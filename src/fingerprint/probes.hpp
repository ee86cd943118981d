// The two probes fingerprinting sends itself (HTTP banner, NetBIOS name) and
// fingerprint_device, which runs the rules with their replies.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fingerprint/rules.hpp"

namespace tarvo::fingerprint {

namespace ip = boost::asio::ip;
template <class T>
using awaitable = boost::asio::awaitable<T>;

// A TCP connection attempt bounded by `limit`; timed_out when the limit passed
// first (the attempt is then abandoned).
awaitable<boost::system::error_code> connect_within(ip::tcp::socket& socket, ip::tcp::endpoint ep,
                                                    std::chrono::milliseconds limit);

// Port 80, else 8080, when open; nothing otherwise or on any failure.
awaitable<std::optional<std::string>> grab_http_banner(const ip::address_v4& addr,
                                                       const std::vector<std::uint16_t>& open_ports);
// The exchange itself against one endpoint (the Host header names its address).
awaitable<std::optional<std::string>> grab_http_banner_from(ip::tcp::endpoint ep);

// Node-status query to UDP 137 of the address.
awaitable<std::optional<std::string>> query_netbios_name(const ip::address_v4& addr);
awaitable<std::optional<std::string>> query_netbios_name_from(ip::udp::endpoint ep);

// The rules with both probes, sent only when the open ports call for them, HTTP
// first and then NetBIOS. Never fails.
awaitable<Fingerprint> fingerprint_device(std::optional<std::string> hostname, std::string mac,
                                          std::vector<std::uint16_t> open_ports, const VendorTables& vendors,
                                          ip::address_v4 addr);

}  // namespace tarvo::fingerprint
