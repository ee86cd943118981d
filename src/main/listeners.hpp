// The listeners the service serves on: loopback, and the --listen addresses.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "http/server.hpp"
#include "main/startup.hpp"

namespace tarvo::app {

struct BoundListener {
  boost::asio::ip::tcp::acceptor acceptor;
  std::shared_ptr<const http::ListenerPolicy> policy;  // null: the loopback listener
  std::string url;                                     // as a person would open it
};

// The loopback listener first (unless a --listen 0.0.0.0 on the same port takes
// its connections too), then one per --listen address, each LAN one with `gate`
// in front. Fails with a message naming the address that could not be bound.
std::expected<std::vector<BoundListener>, std::string> bind_listeners(const boost::asio::any_io_executor& ex,
                                                                      const Args& args, http::AccessGate gate);

// This machine's names a LAN listener's Host check admits: its host name, the
// first label of it with ".local", and the --allow-host names.
std::vector<std::string> own_host_names(const std::vector<std::string>& allow_hosts);

}  // namespace tarvo::app
