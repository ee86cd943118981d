// The listening window of the discovery listeners (mDNS and SSDP), which run
// on the blocking pool, each with a private io_context: datagrams are taken in
// until a deadline, within caps on what one window and one sender may cost.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace tarvo::mdns {

// Any sender on the link can answer, and as often as it likes. Past these caps a
// datagram is received (so the socket keeps draining) but not read: a flood
// costs receive calls only, never memory or parsing. A real responder sends one
// answer per query (29 for mDNS) or one per device and service it has (SSDP: a
// handful, a few dozen for a large gateway), so neither cap is met on a
// well-behaved network.
inline constexpr std::size_t kMaxAnswersPerWindow = 1024;
inline constexpr std::size_t kMaxAnswersPerSender = 64;

// What one window may still take in; counts as it admits.
class AnswerBudget {
 public:
  enum class Verdict { read, sender_over, window_over };
  Verdict admit(const boost::asio::ip::address_v4& sender);

 private:
  std::size_t admitted_ = 0;
  // At most kMaxAnswersPerWindow entries: a sender is entered only when admitted.
  std::unordered_map<std::uint32_t, std::size_t> per_sender_;
};

struct WindowCounts {
  std::size_t received = 0;     // datagrams taken off the socket
  std::size_t read = 0;         // of them, handed on
  std::size_t sender_over = 0;  // not read: their sender had used its share
  std::size_t window_over = 0;  // not read: the window had taken its share
};

// One datagram's payload and its sender, valid during the call only.
using DatagramHandler =
    std::function<void(const boost::asio::ip::address_v4& from, std::span<const std::uint8_t> bytes)>;

// Receives on `socket` until `deadline` (the window ends then, however the
// datagrams arrive), handing each IPv4 datagram within the caps to `on_datagram`,
// cut to its first `read_limit` bytes. Any receive error ends the window early.
//
// The receive itself takes whole datagrams (64 KiB, the most UDP carries): on
// Windows a datagram larger than the receive buffer fails the receive with
// WSAEMSGSIZE and still queues a completion, which Asio then completes twice.
WindowCounts listen_until(boost::asio::io_context& ctx, boost::asio::ip::udp::socket& socket, std::size_t read_limit,
                          std::chrono::steady_clock::time_point deadline, const DatagramHandler& on_datagram);

// Large enough for any UDP datagram over IPv4.
inline constexpr std::size_t kWholeDatagramBytes = 65536;

// The window's one log line, and a warning when the caps held datagrams back.
void log_window(std::string_view listener, const WindowCounts& counts, std::size_t devices);

// Asks the system for a receive buffer of `bytes` unless it is that large
// already (Linux grants at most net.core.rmem_max, doubled; a refusal keeps the
// default). The answers to a burst of queries arrive together, and a default
// buffer (208 KiB on Linux: about 250 small datagrams) overflows while the
// listener waits for a CPU: the kernel then drops answers unseen.
inline constexpr int kReceiveBufferBytes = 1 << 20;
void widen_receive_buffer(boost::asio::ip::udp::socket& socket, int bytes);

// A listener's socket: IPv4, bound to any address on a port the system picks,
// its receive buffer widened to kReceiveBufferBytes. With `local` (this
// machine's address on the default route's interface) what it sends to a group
// leaves on that interface rather than the one the system picks for multicast;
// a refusal there leaves the system's choice. Nothing when the socket cannot be
// opened or bound: the warning, on `listener`'s log, names `protocol`.
std::optional<boost::asio::ip::udp::socket> open_listener(boost::asio::io_context& ctx, std::string_view listener,
                                                          std::string_view protocol,
                                                          std::optional<boost::asio::ip::address_v4> local);

}  // namespace tarvo::mdns
