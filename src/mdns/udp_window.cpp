#include "mdns/udp_window.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <vector>

#include "core/log.hpp"

namespace tarvo::mdns {

namespace asio = boost::asio;
using asio::ip::udp;

AnswerBudget::Verdict AnswerBudget::admit(const asio::ip::address_v4& sender) {
  if (admitted_ >= kMaxAnswersPerWindow) return Verdict::window_over;
  auto& used = per_sender_[sender.to_uint()];
  if (used >= kMaxAnswersPerSender) return Verdict::sender_over;
  ++used;
  ++admitted_;
  return Verdict::read;
}

namespace {

// One receive after another until the deadline's timer closes the window.
class Window {
 public:
  Window(udp::socket& socket, std::size_t read_limit, std::chrono::steady_clock::time_point deadline,
         const DatagramHandler& on_datagram)
      : socket_(socket), buffer_(kWholeDatagramBytes), read_limit_(read_limit), deadline_(deadline),
        on_datagram_(on_datagram) {}

  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_.data(), buffer_.size()), from_,
                               [this](boost::system::error_code ec, std::size_t n) { received(ec, n); });
  }

  bool closed = false;
  WindowCounts counts;

 private:
  void received(boost::system::error_code ec, std::size_t n) {
    if (closed) return;  // the deadline passed; this was the cancelled receive
    // Datagrams queued faster than the timer's turn comes must not hold the window open.
    if (std::chrono::steady_clock::now() >= deadline_) {
      closed = true;
      return;
    }
    if (ec) {
      closed = true;
      return;
    }
    ++counts.received;
    take(std::min(n, read_limit_));
    receive();
  }

  void take(std::size_t n) {
    if (!from_.address().is_v4()) return;
    const auto sender = from_.address().to_v4();
    switch (budget_.admit(sender)) {
      case AnswerBudget::Verdict::read:
        ++counts.read;
        on_datagram_(sender, std::span<const std::uint8_t>(buffer_.data(), n));
        break;
      case AnswerBudget::Verdict::sender_over:
        ++counts.sender_over;
        break;
      case AnswerBudget::Verdict::window_over:
        ++counts.window_over;
        break;
    }
  }

  udp::socket& socket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t read_limit_;
  std::chrono::steady_clock::time_point deadline_;
  const DatagramHandler& on_datagram_;
  udp::endpoint from_;
  AnswerBudget budget_;
};

}  // namespace

WindowCounts listen_until(asio::io_context& ctx, udp::socket& socket, std::size_t read_limit,
                          std::chrono::steady_clock::time_point deadline, const DatagramHandler& on_datagram) {
  Window window(socket, read_limit, deadline, on_datagram);
  asio::steady_timer timer(ctx, deadline);
  timer.async_wait([&](boost::system::error_code) {
    window.closed = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
  window.receive();
  ctx.restart();
  // Runs until the timer has fired and the cancelled receive has come back, or
  // until a receive error closed the window first (then the timer is cancelled).
  while (!window.closed && ctx.run_one() > 0) {
  }
  timer.cancel();
  boost::system::error_code ignored;
  socket.cancel(ignored);
  ctx.run();  // lets the cancelled handlers run: nothing may refer to our locals after
  return window.counts;
}

void log_window(std::string_view listener, const WindowCounts& counts, std::size_t devices) {
  log::info(listener, "Listening window over: {} datagrams, {} devices", counts.received, devices);
  if (counts.sender_over || counts.window_over)
    log::warn(listener,
              "{} datagrams not read: {} over the share of one sender ({}), {} over the share of one window ({})",
              counts.sender_over + counts.window_over, counts.sender_over, kMaxAnswersPerSender,
              counts.window_over, kMaxAnswersPerWindow);
}

void widen_receive_buffer(udp::socket& socket, int bytes) {
  boost::system::error_code ec;
  asio::socket_base::receive_buffer_size current;
  socket.get_option(current, ec);
  if (ec || current.value() >= bytes) return;
  socket.set_option(asio::socket_base::receive_buffer_size(bytes), ec);  // a refusal keeps the default
}

std::optional<udp::socket> open_listener(asio::io_context& ctx, std::string_view listener, std::string_view protocol,
                                         std::optional<asio::ip::address_v4> local) {
  udp::socket socket(ctx);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) {
    log::warn(listener, "Failed to bind {} socket: {}", protocol, ec.message());
    return std::nullopt;
  }
  // Every responder answers a burst of queries at once: the answers, and a noisy
  // host's, queue while this thread may still wait for a CPU.
  widen_receive_buffer(socket, kReceiveBufferBytes);
  if (local) socket.set_option(asio::ip::multicast::outbound_interface(*local), ec);
  return socket;
}

}  // namespace tarvo::mdns
