// The HTTP client's time limit covers the whole transfer: a server that keeps
// sending a byte now and then (which resets any per-packet limit) is still cut
// off when the limit is up. Against a local server on loopback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/http_client.hpp"

namespace asio = boost::asio;
using namespace tarvo::platform::http;
using namespace std::chrono_literals;

namespace {

// Answers one connection: reads the request head, writes `fast` at once, then
// `slow` a byte every `gap` until it is sent, the client hangs up or the test ends;
// then it holds the connection open, sending nothing, until the test ends.
class SlowServer {
 public:
  SlowServer(std::string fast, std::string slow, std::chrono::milliseconds gap)
      : fast_(std::move(fast)), slow_(std::move(slow)), gap_(gap) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowServer() {
    stop_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }

 private:
  void serve() {
    boost::system::error_code ec;
    asio::ip::tcp::socket s(io_);
    acceptor_.accept(s, ec);
    if (ec) return;
    std::string head;
    asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    if (!ec && !fast_.empty()) asio::write(s, asio::buffer(fast_), ec);
    for (char c : slow_) {
      if (ec || stop_) return;
      asio::write(s, asio::buffer(&c, 1), ec);
      std::this_thread::sleep_for(gap_);
    }
    while (!ec && !stop_) std::this_thread::sleep_for(10ms);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::string fast_, slow_;
  std::chrono::milliseconds gap_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(HttpClient, TimeLimitCoversTheWholeTransfer) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nConnection: close\r\n\r\n";
  const std::string body(400, 'x');
  struct Case {
    const char* what;
    std::string fast, slow;
    BodyUse use;
  } cases[] = {
      // The head at once, then the body a byte at a time (80 s in all).
      {"slow body", head, body, BodyUse::keep},
      {"slow body, counted", head, body, BodyUse::count},
      // The head itself a byte at a time, not complete within the limit.
      {"slow head", "", head + body, BodyUse::stop_at_head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SlowServer server(c.fast, c.slow, 200ms);
    auto client = make_client(Reuse::none);
    Request req;
    req.url = server.url();
    req.body_use = c.use;
    req.max_body = 1 << 20;
    req.time_limit_ms = 1500;
    auto start = Clock::now();
    auto r = client->perform(req);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r.has_value()) << "status " << r->status << ", " << r->body_bytes << " body bytes";
    EXPECT_EQ(r.error().kind, Error::Kind::timed_out) << r.error().text;
    // Ended by the limit, not by the server (which would take over a minute).
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

TEST(HttpClient, StallTimeEndsATransferThatStopsMovingOnly) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string fast, slow;
    BodyUse use;
    bool stalls;
  } cases[] = {
      {"silent before the head", "", "", BodyUse::stop_at_head, true},
      {"silent after part of the body", head + "xyz", "", BodyUse::count, true},
      // Ten bytes over 3 s: longer than the stall time, but never still for it.
      {"slow and moving", head, std::string(10, 'x'), BodyUse::count, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SlowServer server(c.fast, c.slow, 300ms);
    auto client = make_client(Reuse::none);
    Request req;
    req.url = server.url();
    req.body_use = c.use;
    req.time_limit_ms = 30'000;
    req.stall_ms = 1000;
    auto start = Clock::now();
    auto r = client->perform(req);
    auto took = Clock::now() - start;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (!c.stalls) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->body_bytes, 10u);
      EXPECT_GE(took, 2500ms);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << "status " << r->status;
    EXPECT_EQ(r.error().kind, Error::Kind::timed_out) << r.error().text;
    // The stall time, not the 30 s limit (libcurl looks about once a second).
    EXPECT_GE(took, 900ms) << ms << " ms";
    EXPECT_LT(took, 4s) << ms << " ms";
  }
}
