// The start-up sequence, as one asynchronous task.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fingerprint/vendor_file.hpp"
#include "notify/config.hpp"

namespace tarvo::app {

// One --listen value: an address of this machine and, unless given, --port.
struct ListenAddress {
  boost::asio::ip::address address;
  std::optional<std::uint16_t> port;
};

struct Args {
  std::uint16_t port = 48081;
  std::string database = "tarvo.db";
  // Discovery options beyond the plain scan; all off by default.
  bool silent_hosts = false;            // neighbour evidence in the sweep
  unsigned scan_concurrency = 1;        // attempts in flight; 1: one at a time
  std::uint32_t departure_misses = 1;   // cycles missed before "left"
  bool whole_subnet = false;            // sweep the mask's subnet, not the /24
  bool dashboard = false;               // the web pages at "/" and their read-only routes
  std::vector<std::string> allow_origins;  // browser origins admitted besides this machine's ("*": any)
  notify::Config notify;                // notification sinks; none by default
  // Maker tables: the IEEE registries after the fixed table unless "fixed", and
  // the user's own file before both.
  std::string vendor_table = "registry";
  std::shared_ptr<const fingerprint::UserVendorTable> vendor_file;
  // Sign-in for LAN listeners: on when one is asked for; the first wait after
  // failed sign-ins (TARVO_SIGNIN_BASE_WAIT seconds, for tests).
  bool set_password = false;
  bool lan_access = false;
  std::chrono::seconds signin_base_wait{30};
  // Listeners on this machine's own addresses besides loopback; none by default.
  std::vector<ListenAddress> listen;
  std::vector<std::string> allow_hosts;  // Host names a LAN listener admits besides its own
  std::string tls_cert, tls_key;         // PEM files for HTTPS on the LAN listeners
  bool tls_self_signed = false;          // a pair made once beside the database
  // Executors connections are spread over, one per worker thread; empty: the
  // executor start-up runs on.
  std::vector<boost::asio::any_io_executor> connection_executors;
};

// Builds every component in order, binds the listener and serves. Returns only on
// a fatal start-up failure, with the description to report.
boost::asio::awaitable<std::string> run_service(Args args);

}  // namespace tarvo::app
