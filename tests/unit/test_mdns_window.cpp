// The listeners' window on loopback sockets: its caps against a flooding
// sender, its deadline against a late one, and datagrams it must pass over.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mdns/udp_window.hpp"

namespace asio = boost::asio;
using asio::ip::udp;
using namespace tarvo::mdns;
using namespace std::chrono_literals;

namespace {

asio::ip::address_v4 addr(const char* text) { return asio::ip::make_address_v4(text); }

// Every 127/8 address is this machine's own: distinct senders without a network.
// (Wine binds a socket given a local address to any address on that address's
// interface, so under Wine all of them send as 127.0.0.1: one sender only in the
// socket tests; the budget's own test covers several.)
udp::socket sender_at(asio::io_context& io, const char* ip) {
  return udp::socket(io, udp::endpoint(addr(ip), 0));
}

void send_n(udp::socket& from, const udp::endpoint& to, int n, std::size_t size = 40) {
  std::vector<std::uint8_t> d(size, 'x');
  for (int i = 0; i < n; ++i) from.send_to(asio::buffer(d), to);
}

struct Heard {
  std::map<std::string, int> per_sender;
  std::vector<std::size_t> sizes;
  DatagramHandler handler() {
    return [this](const asio::ip::address_v4& from, std::span<const std::uint8_t> bytes) {
      ++per_sender[from.to_string()];
      sizes.push_back(bytes.size());
    };
  }
};

}  // namespace

TEST(AnswerBudget, CapsEachSenderAndTheWindow) {
  AnswerBudget budget;
  using V = AnswerBudget::Verdict;
  // One sender gets its share, then nothing; others still get theirs.
  for (std::size_t i = 0; i < kMaxAnswersPerSender; ++i) ASSERT_EQ(budget.admit(addr("10.0.0.1")), V::read);
  EXPECT_EQ(budget.admit(addr("10.0.0.1")), V::sender_over);
  EXPECT_EQ(budget.admit(addr("10.0.0.2")), V::read);

  // Senders within their shares fill the window; past it nobody is read, a new
  // sender included (nor is it entered anywhere).
  std::size_t admitted = kMaxAnswersPerSender + 1;
  std::uint32_t next = addr("10.0.1.0").to_uint();
  while (admitted < kMaxAnswersPerWindow) {
    auto sender = asio::ip::address_v4(next++);
    for (std::size_t i = 0; i < kMaxAnswersPerSender && admitted < kMaxAnswersPerWindow; ++i, ++admitted)
      ASSERT_EQ(budget.admit(sender), V::read);
  }
  EXPECT_EQ(budget.admit(addr("10.0.0.2")), V::window_over);
  EXPECT_EQ(budget.admit(addr("10.9.9.9")), V::window_over);
}

TEST(ListenWindow, FloodingSenderIsReadOnlyUpToItsShare) {
  asio::io_context io;
  udp::socket listener(io, udp::endpoint(addr("127.0.0.1"), 0));
  auto flooder = sender_at(io, "127.0.0.1");
  // Queued before the window opens: fewer than a default receive buffer holds.
  send_n(flooder, listener.local_endpoint(), 150);

  Heard heard;
  auto counts = listen_until(io, listener, 512, std::chrono::steady_clock::now() + 300ms, heard.handler());
  EXPECT_EQ(heard.per_sender["127.0.0.1"], static_cast<int>(kMaxAnswersPerSender));
  EXPECT_EQ(counts.received, 150u);
  EXPECT_EQ(counts.read, kMaxAnswersPerSender);
  EXPECT_EQ(counts.sender_over, 150 - kMaxAnswersPerSender);
  EXPECT_EQ(counts.window_over, 0u);
}

TEST(ListenWindow, EndsAtItsDeadlineWhenADatagramComesLate) {
  // Each receive used to wait a whole window again, so an answer just before the
  // deadline stretched the window to nearly twice its length.
  asio::io_context io;
  udp::socket listener(io, udp::endpoint(addr("127.0.0.1"), 0));
  auto late = sender_at(io, "127.0.0.1");
  const auto window = 2s;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + window;
  std::thread sender([&] {
    std::this_thread::sleep_until(deadline - 500ms);
    send_n(late, listener.local_endpoint(), 1);
  });
  Heard heard;
  listen_until(io, listener, 512, deadline, heard.handler());
  const auto took = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_EQ(heard.per_sender["127.0.0.1"], 1);
  EXPECT_GE(took, window);
  EXPECT_LT(took, window + 1s);  // the old form ended at about 3.5 s
}

TEST(ListenWindow, DatagramLargerThanTheReadLimitIsCutAndTheWindowGoesOn) {
  // Queued before the receive starts: on Windows a receive into a buffer smaller
  // than the datagram waiting used to fail at once and be completed twice.
  asio::io_context io;
  udp::socket listener(io, udp::endpoint(addr("127.0.0.1"), 0));
  auto peer = sender_at(io, "127.0.0.1");
  send_n(peer, listener.local_endpoint(), 1, 9000);
  send_n(peer, listener.local_endpoint(), 1, 40);
  Heard heard;
  auto counts = listen_until(io, listener, 512, std::chrono::steady_clock::now() + 300ms, heard.handler());
  EXPECT_EQ(counts.received, 2u);
  EXPECT_EQ(heard.sizes, (std::vector<std::size_t>{512, 40}));
}

TEST(ListenWindow, PastDeadlineReadsNothingAndReturns) {
  asio::io_context io;
  udp::socket listener(io, udp::endpoint(addr("127.0.0.1"), 0));
  auto peer = sender_at(io, "127.0.0.1");
  send_n(peer, listener.local_endpoint(), 3);
  Heard heard;
  auto counts = listen_until(io, listener, 512, std::chrono::steady_clock::now() - 1ms, heard.handler());
  EXPECT_EQ(counts.received, 0u);
  EXPECT_TRUE(heard.sizes.empty());
  EXPECT_TRUE(listener.is_open());
}
