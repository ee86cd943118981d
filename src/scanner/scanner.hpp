// Scanner: the shared discovery object (probe ports, listening windows, vendor table).
//
// get_network_info, discover_hosts and probe_host live in network_info.cpp and
// sweep.cpp; scan_network and the merge live in scan.cpp.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fingerprint/vendors.hpp"
#include "model/network.hpp"
#include "scanner/latest_scan.hpp"

namespace tarvo::scanner {

// How a scan may go beyond its plain form; every member off by default.
struct ScanOptions {
  // Count an address live when, at the end of its attempt's limit, the neighbour
  // table holds a complete entry for it (finds hosts that drop port 80 silently).
  // Always the rule on Windows, where refusals come late.
  bool neighbour_evidence = false;
  // Connection attempts in flight at once; 1 is the one-at-a-time scan.
  unsigned concurrency = 1;
  // Sweep every host address of the subnet the mask gives (a /20 at most)
  // instead of the /24 around the local address.
  bool whole_subnet = false;
};

// Bounds of the concurrent scan: attempts start at least this far apart (so at
// most 500 a second, whatever the concurrency), and at most this many hosts are
// probed at once.
inline constexpr std::chrono::microseconds kAttemptSpacing{2000};
inline constexpr unsigned kMaxHostsAtOnce = 8;
inline constexpr unsigned kMaxConcurrency = 64;

class AttemptGate;

class Scanner {
 public:
  // Builds the port list and the windows, once; the maker tables come built.
  explicit Scanner(ScanOptions options = {}, fingerprint::VendorTables vendors = {});

  boost::asio::awaitable<model::NetworkInfo> get_network_info() const;
  // The facts a scan reads: local address, mask and gateway, nothing else filled
  // and no internet check (hasInternet stays false).
  boost::asio::awaitable<model::NetworkInfo> local_network() const;
  boost::asio::awaitable<model::ScanResult> scan_network() const;

  boost::asio::awaitable<std::vector<model::Device>> discover_hosts(const model::NetworkInfo& info) const;
  boost::asio::awaitable<std::optional<model::Device>> probe_host(const std::string& ip) const;

  const std::vector<std::uint16_t>& ports() const { return ports_; }
  std::chrono::milliseconds mdns_window() const { return mdns_window_; }
  std::chrono::milliseconds ssdp_window() const { return ssdp_window_; }
  const fingerprint::OuiTable& oui_table() const { return vendors_.fixed(); }
  const fingerprint::VendorTables& vendors() const { return vendors_; }
  const ScanOptions& options() const { return options_; }
  // Every scan_network that ends records itself here.
  LatestScan& latest_scan() const { return *latest_; }

 private:
  boost::asio::awaitable<std::optional<model::Device>> probe_with(const std::string& ip, AttemptGate* gate) const;

  ScanOptions options_;
  std::vector<std::uint16_t> ports_;
  std::chrono::milliseconds mdns_window_{3000};
  std::chrono::milliseconds ssdp_window_{3000};
  fingerprint::VendorTables vendors_;  // built once, read by every scan without locking
  mutable std::atomic<bool> wide_subnet_told_{false};  // the narrowed sweep is logged once
  std::shared_ptr<LatestScan> latest_ = std::make_shared<LatestScan>();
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
