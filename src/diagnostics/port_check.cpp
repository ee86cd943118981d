// The port check: one TCP connection of our own, then one look at what the
// service says first.
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <array>
#include <chrono>
#include <memory>

#include "core/async.hpp"
#include "core/text.hpp"
#include "diagnostics/diagnostics.hpp"
#include "platform/net.hpp"

namespace tarvo::diagnostics {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr auto kBannerLimit = std::chrono::seconds(2);
constexpr std::size_t kReadSize = 1024;
constexpr std::size_t kBannerBytes = 256;
constexpr std::string_view kHttpProbe = "HEAD / HTTP/1.0\r\nHost: test\r\nConnection: close\r\n\r\n";

bool is_http_port(std::uint16_t p) { return p == 80 || p == 8000 || p == 8080; }

using Endpoints = std::expected<std::vector<tcp::endpoint>, std::string>;

Endpoints lookup(const std::string& host, std::uint16_t port) { return platform::resolve_tcp(host, port); }

// The resolver blocks, so it runs on the blocking pool; the answer comes back
// through a channel, which lets the connect limit give up on a resolver that hangs.
asio::awaitable<Endpoints> resolve(std::string host, std::uint16_t port) {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Endpoints)>;
  auto ch_ex = co_await asio::this_coro::executor;
  auto ch = std::make_shared<Channel>(ch_ex, 1);
  core::run_on_blocking_pool([ch, host = std::move(host), port] {
    ch->try_send(boost::system::error_code{}, lookup(host, port));
  });
  auto [ec, eps] = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec.message());
  co_return std::move(eps);
}

// Each address in turn; the error is the last attempt's.
asio::awaitable<std::expected<tcp::socket, std::string>> connect(std::string host, std::uint16_t port) {
  auto eps = co_await resolve(std::move(host), port);
  if (!eps) co_return std::unexpected(eps.error());
  auto sock_ex = co_await asio::this_coro::executor;
  tcp::socket sock(sock_ex);
  std::string last;
  for (const auto& ep : *eps) {
    boost::system::error_code ec;
    if (sock.is_open()) sock.close(ec);
    sock.open(ep.protocol(), ec);
    if (ec) {
      last = ec.message();
      continue;
    }
    auto [cec] = co_await sock.async_connect(ep, asio::as_tuple(asio::use_awaitable));
    if (!cec) co_return std::move(sock);
    last = cec.message();
  }
  co_return std::unexpected(last);
}

asio::awaitable<std::size_t> read_once(tcp::socket& sock, std::array<char, kReadSize>& buf) {
  auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
  co_return ec ? 0 : n;
}

std::optional<std::string> first_line(std::string_view bytes) {
  std::string text = core::lossy_utf8(bytes.substr(0, kBannerBytes));
  size_t nl = text.find('\n');
  if (nl != std::string::npos) {
    text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

asio::awaitable<model::PortCheckResult> check_port(model::PortCheckRequest req) {
  model::PortCheckResult r;
  r.host = req.host;
  r.port = req.port;
  auto start = std::chrono::steady_clock::now();
  auto conn = co_await core::with_timeout(connect(req.host, req.port), kConnectLimit);
  if (!conn) {
    r.error = "Connection timeout";
    co_return r;
  }
  if (!*conn) {
    r.error = conn->error();
    co_return r;
  }
  tcp::socket sock = std::move(**conn);
  r.is_open = true;
  r.response_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());

  if (is_http_port(req.port)) {
    // Web servers speak only when spoken to.
    co_await asio::async_write(sock, asio::buffer(kHttpProbe), asio::as_tuple(asio::use_awaitable));
  }
  std::array<char, kReadSize> buf;
  auto n = co_await core::with_timeout(read_once(sock, buf), kBannerLimit);
  if (n && *n > 0) r.service_banner = first_line(std::string_view(buf.data(), *n));
  co_return r;
}

}  // namespace tarvo::diagnostics
