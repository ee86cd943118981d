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
  auto opened = open_listener(ctx, "mdns", "mDNS", local);
  if (!opened) return {};
  udp::socket& socket = *opened;
  boost::system::error_code ec;
  socket.set_option(asio::ip::multicast::enable_loopback(true), ec);  // loopback only helps
  socket.set_option(asio::ip::multicast::join_group(group), ec);
  if (ec) log::warn("mdns", "Failed to join mDNS multicast group: {}", ec.message());

  const udp::endpoint target(group, 5353);
  for (auto type : kServiceTypes) {
    auto query = build_query(type);
    socket.send_to(asio::buffer(query), target, 0, ec);
    if (ec) log::debug("mdns", "Failed to send mDNS query for {}: {}", type, ec.message());
  }

  std::vector<MdnsDevice> devices;
  // A reply is read up to 4096 bytes.
  const auto counts = listen_until(ctx, socket, 4096, std::chrono::steady_clock::now() + window,
                                   [&](const asio::ip::address_v4& from, std::span<const std::uint8_t> bytes) {
                                     if (bytes.size() < 12) return;
                                     auto facts = read_reply(bytes);
                                     if (!facts) return;  // malformed: ignored whole
                                     add_reply(devices, from, *facts);
                                   });
  log_window("mdns", counts, devices.size());
  socket.close(ec);
  return devices;
}

}  // namespace tarvo::mdns
