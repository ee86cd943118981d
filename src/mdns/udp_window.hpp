// A blocking receive with a time limit on a UDP socket, for the listeners that
// run on the blocking pool. Each listener owns a private io_context.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvo::mdns {

struct Received {
  std::size_t size = 0;
  boost::asio::ip::udp::endpoint from;
};

// One datagram within `limit`; nothing on timeout or any receive error.
std::optional<Received> receive_within(boost::asio::io_context& ctx, boost::asio::ip::udp::socket& socket,
                                       std::span<std::uint8_t> buffer, std::chrono::milliseconds limit);

}  // namespace tarvo::mdns
