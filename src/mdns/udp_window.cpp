#include "mdns/udp_window.hpp"

#include <boost/asio/buffer.hpp>

namespace tarvo::mdns {

std::optional<Received> receive_within(boost::asio::io_context& ctx, boost::asio::ip::udp::socket& socket,
                                       std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) {
  Received r;
  boost::system::error_code ec;
  bool done = false;
  socket.async_receive_from(boost::asio::buffer(buffer.data(), buffer.size()), r.from,
                            [&](boost::system::error_code e, std::size_t n) {
                              ec = e;
                              r.size = n;
                              done = true;
                            });
  ctx.restart();
  ctx.run_for(limit);
  if (!done) {
    // Time is up: cancel and let the handler run so nothing refers to our locals.
    boost::system::error_code ignored;
    socket.cancel(ignored);
    ctx.restart();
    ctx.run();
    return std::nullopt;
  }
  if (ec) return std::nullopt;
  return r;
}

}  // namespace tarvo::mdns
