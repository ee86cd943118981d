// get_network_info: the platform's facts plus an internet check; local_network:
// the addresses alone, for the scan.
#include <boost/asio.hpp>

#include "core/async.hpp"
#include "fingerprint/probes.hpp"
#include "platform/network_facts.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::scanner {

namespace asio = boost::asio;

// An attempt that fails fast (refused, unreachable) is no evidence of the
// internet; only an established connection is.
asio::awaitable<bool> check_internet(asio::ip::tcp::endpoint target, std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  auto ec = co_await fingerprint::connect_within(socket, target, limit);
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return !ec;
}

asio::awaitable<model::NetworkInfo> Scanner::get_network_info() const {
  model::NetworkInfo info = co_await core::spawn_blocking([] { return platform::read_network_facts(); });
  static const asio::ip::tcp::endpoint probe(asio::ip::make_address_v4("1.1.1.1"), 80);
  info.has_internet = co_await check_internet(probe, std::chrono::seconds(3));
  co_return info;
}

asio::awaitable<model::NetworkInfo> Scanner::local_network() const {
  co_return co_await core::spawn_blocking([] { return platform::read_local_addresses(); });
}

}  // namespace tarvo::scanner
