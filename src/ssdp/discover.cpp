#include "ssdp/discover.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>

#include "core/log.hpp"
#include "mdns/udp_window.hpp"
#include "ssdp/answer.hpp"

namespace tarvo::ssdp {

namespace asio = boost::asio;
using asio::ip::udp;

std::vector<SsdpDevice> discover_ssdp(std::chrono::milliseconds window, std::optional<asio::ip::address_v4> local) {
  asio::io_context ctx;
  auto opened = mdns::open_listener(ctx, "ssdp", "SSDP", local);
  if (!opened) return {};
  udp::socket& socket = *opened;
  boost::system::error_code ec;
  const udp::endpoint target(asio::ip::make_address_v4("239.255.255.250"), 1900);
  auto search = search_message();
  socket.send_to(asio::buffer(search.data(), search.size()), target, 0, ec);
  if (ec) {
    log::warn("ssdp", "Failed to send SSDP M-SEARCH: {}", ec.message());
    socket.close(ec);
    return {};
  }

  std::vector<SsdpDevice> devices;
  // An answer is read up to 2048 bytes.
  const auto counts = mdns::listen_until(
      ctx, socket, 2048, std::chrono::steady_clock::now() + window,
      [&](const asio::ip::address_v4& from, std::span<const std::uint8_t> bytes) {
        auto headers = read_answer(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!headers) return;
        add_answer(devices, make_device(from, std::move(*headers)));
      });
  mdns::log_window("ssdp", counts, devices.size());
  socket.close(ec);
  return devices;
}

}  // namespace tarvo::ssdp
