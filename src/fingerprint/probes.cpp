#include "fingerprint/probes.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "fingerprint/banner.hpp"
#include "fingerprint/netbios.hpp"

namespace tarvo::fingerprint {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds probe_limit{2};
constexpr std::size_t max_stray_datagrams = 64;

}  // namespace

awaitable<error_code> connect_within(ip::tcp::socket& socket, ip::tcp::endpoint ep,
                                     std::chrono::milliseconds limit) {
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(limit);
  auto r = co_await (socket.async_connect(ep, tuple_awaitable) || timer.async_wait(tuple_awaitable));
  if (r.index() == 0) co_return std::get<0>(std::get<0>(r));
  co_return asio::error::timed_out;
}

awaitable<std::optional<std::string>> grab_http_banner(const ip::address_v4& addr,
                                                       const std::vector<std::uint16_t>& open_ports) {
  auto has = [&](std::uint16_t p) { return std::find(open_ports.begin(), open_ports.end(), p) != open_ports.end(); };
  std::uint16_t port = has(80) ? 80 : has(8080) ? 8080 : 0;
  if (port == 0) co_return std::nullopt;
  co_return co_await grab_http_banner_from(ip::tcp::endpoint(addr, port));
}

awaitable<std::optional<std::string>> grab_http_banner_from(ip::tcp::endpoint ep) {
  auto ex = co_await asio::this_coro::executor;
  ip::tcp::socket socket(ex);
  if (co_await connect_within(socket, ep, probe_limit)) co_return std::nullopt;

  auto request = http_banner_request(ep.address().to_string());
  auto [wec, written] = co_await asio::async_write(socket, asio::buffer(request), tuple_awaitable);
  if (wec) co_return std::nullopt;

  std::array<char, 2048> buf;
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(probe_limit);
  auto r = co_await (socket.async_read_some(asio::buffer(buf), tuple_awaitable) || timer.async_wait(tuple_awaitable));
  if (r.index() != 0) co_return std::nullopt;
  auto [rec, n] = std::get<0>(r);
  // A peer that closes without a byte has answered with nothing: an empty reply.
  if (rec && !(rec == asio::error::eof && n == 0)) co_return std::nullopt;
  co_return decode_http_banner(std::string_view(buf.data(), n));
}

awaitable<std::optional<std::string>> query_netbios_name(const ip::address_v4& addr) {
  co_return co_await query_netbios_name_from(ip::udp::endpoint(addr, 137));
}

awaitable<std::optional<std::string>> query_netbios_name_from(ip::udp::endpoint ep) {
  auto ex = co_await asio::this_coro::executor;
  ip::udp::socket socket(ex);
  error_code ec;
  socket.open(ip::udp::v4(), ec);
  if (!ec) socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  if (ec) co_return std::nullopt;

  const auto& req = netbios_status_request();
  auto [sec, sent] = co_await socket.async_send_to(asio::buffer(req), ep, tuple_awaitable);
  if (sec) co_return std::nullopt;

  // Whole datagrams are received (a stray one larger than the buffer would fail
  // the receive on Windows and be completed twice); an answer is read up to 512 bytes.
  std::vector<std::uint8_t> buf(65536);
  ip::udp::endpoint from;
  // One limit for the whole exchange, whatever else arrives meanwhile: a
  // datagram from another address or port, or without the request's id, is
  // not the answer and is passed over (a bounded number of them).
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(probe_limit);
  for (std::size_t passed_over = 0; passed_over < max_stray_datagrams; ++passed_over) {
    auto r = co_await (socket.async_receive_from(asio::buffer(buf), from, tuple_awaitable) ||
                       timer.async_wait(tuple_awaitable));
    if (r.index() != 0) co_return std::nullopt;
    auto [rec, n] = std::get<0>(r);
    if (rec) co_return std::nullopt;
    std::span<const std::uint8_t> reply(buf.data(), std::min<std::size_t>(n, 512));
    if (from != ep || !answers_status_request(reply)) continue;
    co_return parse_netbios_reply(reply);
  }
  co_return std::nullopt;
}

awaitable<Fingerprint> fingerprint_device(std::optional<std::string> hostname, std::string mac,
                                          std::vector<std::uint16_t> open_ports, const VendorTables& vendors,
                                          ip::address_v4 addr) {
  HostFacts facts{std::move(hostname), std::move(mac), std::move(open_ports), std::nullopt, std::nullopt};
  if (wants_http_probe(facts.open_ports)) facts.http_banner = co_await grab_http_banner(addr, facts.open_ports);
  if (wants_netbios_probe(facts.open_ports)) facts.netbios_name = co_await query_netbios_name(addr);
  co_return fingerprint_from(facts, vendors);
}

}  // namespace tarvo::fingerprint
