// Scanner: the shared discovery object (probe ports, listening windows, vendor table).
//
// get_network_info, discover_hosts and probe_host live in network_info.cpp and
// sweep.cpp; scan_network and the merge live in scan.cpp.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "fingerprint/oui_table.hpp"
#include "model/network.hpp"

namespace tarvo::scanner {

class Scanner {
 public:
  Scanner();  // builds the port list, the windows and the vendor table, once

  boost::asio::awaitable<model::NetworkInfo> get_network_info() const;
  boost::asio::awaitable<model::ScanResult> scan_network() const;

  boost::asio::awaitable<std::vector<model::Device>> discover_hosts(const model::NetworkInfo& info) const;
  boost::asio::awaitable<std::optional<model::Device>> probe_host(const std::string& ip) const;

  const std::vector<std::uint16_t>& ports() const { return ports_; }
  std::chrono::milliseconds mdns_window() const { return mdns_window_; }
  std::chrono::milliseconds ssdp_window() const { return ssdp_window_; }
  const fingerprint::OuiTable& oui_table() const { return oui_table_; }

 private:
  std::vector<std::uint16_t> ports_;
  std::chrono::milliseconds mdns_window_{3000};
  std::chrono::milliseconds ssdp_window_{3000};
  fingerprint::OuiTable oui_table_;  // built once, read by every scan without locking
};

// The hardware address of a host on the local link (neighbour table; this
// machine's own address gives its own interface's MAC), or nothing.
boost::asio::awaitable<std::optional<std::string>> get_mac_address(const std::string& ip);

// A device's id from its MAC text: the one rule every discovery channel uses.
using model::device_id_from_mac;

// True only when a TCP connection to `target` is established within `limit`.
boost::asio::awaitable<bool> check_internet(boost::asio::ip::tcp::endpoint target,
                                            std::chrono::milliseconds limit);

}  // namespace tarvo::scanner
