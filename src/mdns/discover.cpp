#include "mdns/discover.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>

#include "core/log.hpp"
#include "mdns/query.hpp"
#include "mdns/reply.hpp"
#include "mdns/udp_window.hpp"

namespace tarvo::mdns {

namespace asio = boost::asio;
using asio::ip::udp;

std::vector<MdnsDevice> discover_mdns(std::chrono::milliseconds window, std::optional<asio::ip::address_v4> local) {
  const auto group = asio::ip::make_address_v4("224.0.0.251");
  asio::io_context ctx;
  udp::socket socket(ctx);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) {
    log::warn("mdns", "Failed to bind mDNS socket: {}", ec.message());
    return {};
  }
  socket.set_option(asio::ip::multicast::enable_loopback(true), ec);  // loopback only helps
  // A failure leaves the system's choice of interface, as without an address.
  if (local) socket.set_option(asio::ip::multicast::outbound_interface(*local), ec);
  socket.set_option(asio::ip::multicast::join_group(group), ec);
  if (ec) log::warn("mdns", "Failed to join mDNS multicast group: {}", ec.message());

  const udp::endpoint target(group, 5353);
  for (auto type : kServiceTypes) {
    auto query = build_query(type);
    socket.send_to(asio::buffer(query), target, 0, ec);
    if (ec) log::debug("mdns", "Failed to send mDNS query for {}: {}", type, ec.message());
  }

  std::vector<MdnsDevice> devices;
  std::array<std::uint8_t, 4096> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = receive_within(ctx, socket, buffer, window);
    if (!got) break;
    if (got->size < 12 || !got->from.address().is_v4()) continue;
    auto facts = read_reply(std::span<const std::uint8_t>(buffer.data(), got->size));
    if (!facts) continue;  // malformed: ignored whole
    add_reply(devices, got->from.address().to_v4(), *facts);
  }
  socket.close(ec);
  return devices;
}

}  // namespace tarvo::mdns
