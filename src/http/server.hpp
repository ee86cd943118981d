// The HTTP server: one coroutine per connection, keep-alive, bounded clients.
#pragma once
#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/router.hpp"

namespace tarvo::http {

struct ServerLimits {
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 2 * 1024 * 1024;
  std::chrono::seconds read_timeout{10};   // a whole request (header and body) must arrive in this
  std::chrono::seconds write_timeout{30};
  // Connections served at once; further ones wait in the listen queue.
  std::size_t max_connections = 256;
  // Bytes held for request bodies across all connections; a body that does not
  // fit waits for room until its request deadline, then is answered 503.
  std::size_t body_budget = 32 * 1024 * 1024;
};

// Runs the request through host check, cross-origin policy and router (no sockets);
// used by the server and by in-process tests.
boost::asio::awaitable<Response> dispatch(const Router& router, Request& req, std::string_view host_header,
                                          bool is_preflight);

// Accepts connections on `acceptor` until the process ends. Each connection runs
// on the next of `connection_executors` in turn; they must each be run by a single
// thread, so a connection needs no strand. Without any, every connection gets a
// strand of the acceptor's executor.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                   ServerLimits limits = {},
                                   std::vector<boost::asio::any_io_executor> connection_executors = {});

// True for "localhost", "127.x.y.z", "[::1]" (each with or without a port) and an empty host.
bool is_loopback_host(std::string_view host);

}  // namespace tarvo::http
