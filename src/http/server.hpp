// The HTTP server: one coroutine per connection, keep-alive, bounded clients.
#pragma once
#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"

namespace tarvo::http {

struct ServerLimits {
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 2 * 1024 * 1024;
  // The request line and headers must arrive in this (an idle keep-alive
  // connection is closed after it too); the body then has body_timeout.
  std::chrono::milliseconds header_timeout{5000};
  std::chrono::milliseconds body_timeout{10000};
  std::chrono::seconds write_timeout{30};
  // Connections served at once, and from one client address. A connection past
  // either cap takes the place of the one that has waited longest for its
  // request's bytes (answered 503); with none such, the new one is answered 503.
  std::size_t max_connections = 256;
  std::size_t max_per_address = 64;
  // Connections being answered 503 at once beyond the caps; past it, further
  // ones wait in the listen queue.
  std::size_t max_refusing = 128;
  // Bytes held for request bodies across all connections, taken as they arrive.
  // A body that finds no room waits for some up to budget_wait, then is answered 503.
  std::size_t body_budget = 32 * 1024 * 1024;
  std::chrono::milliseconds budget_wait{2000};
};

// Asked on a LAN listener for every request after the Host and origin checks
// and before routing (before any extractor or handler). nullopt: go on to the
// router; otherwise the response is sent as is. It may add headers to the
// request's eventual response through `req.extra_headers` (e.g. Set-Cookie).
using AccessGate = std::function<boost::asio::awaitable<std::optional<Response>>(Request& req,
                                                                                const ClientInfo& client)>;

// Which Host values a LAN listener admits besides the address a client
// connected to: this machine's names and those given with --allow-host.
class HostRules {
 public:
  // A name (no port); stored lower case without a trailing dot.
  void add_name(std::string_view name);
  // `host` is the Host header; `local` the address the connection reached.
  bool admits(std::string_view host, const boost::asio::ip::address& local) const;

 private:
  std::set<std::string, std::less<>> names_;
};

// Opaque TLS server settings (OpenSSL builds only); see http/tls.hpp.
struct TlsContext;

// How one listener treats what it accepts. Loopback (the default): no sign-in,
// loopback Host names. LAN: its own Host names, requests that change anything
// must come from its own origin, and the gate decides who gets in.
struct ListenerPolicy {
  bool lan = false;
  HostRules hosts;
  // Null on a LAN listener: every request is refused 401.
  AccessGate gate;
  // Null: plain HTTP.
  std::shared_ptr<TlsContext> tls;
};

// Runs the request through host check, cross-origin policy and router (no sockets);
// used by the server and by in-process tests.
boost::asio::awaitable<Response> dispatch(const Router& router, Request& req, std::string_view host_header,
                                          bool is_preflight);
// The same on a listener of `policy`; `req.client` says who asks (a LAN
// listener needs it: the request is refused without one).
boost::asio::awaitable<Response> dispatch(const Router& router, Request& req, std::string_view host_header,
                                          bool is_preflight, const ListenerPolicy& policy);

// One set of connection caps and body budget shared by every listener it serves.
class Server {
 public:
  // Each connection runs on the next of `connection_executors` in turn; they
  // must each be run by a single thread, so a connection needs no strand.
  // Without any, every connection gets a strand of the acceptor's executor.
  Server(std::shared_ptr<const Router> router, ServerLimits limits = {},
         std::vector<boost::asio::any_io_executor> connection_executors = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections on `acceptor` until the process ends. Connections that
  // reach it on a loopback address are served as the loopback listener's, whatever `policy`.
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor,
                                     std::shared_ptr<const ListenerPolicy> policy = nullptr);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One listener with its own Server.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                   ServerLimits limits = {},
                                   std::vector<boost::asio::any_io_executor> connection_executors = {});

// True for "localhost", "127.x.y.z", "[::1]" (each with or without a port) and an empty host.
bool is_loopback_host(std::string_view host);

}  // namespace tarvo::http
