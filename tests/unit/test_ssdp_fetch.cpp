// The description fetch against a fake device on loopback: what it answers
// decides whether a description is taken, and nothing it does stretches the
// fetch past its limits.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ssdp/fetch.hpp"

using namespace tarvo::ssdp;
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kDescription =
    R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
    "<friendlyName>Living Room TV</friendlyName><manufacturer>Acme</manufacturer>"
    "<modelName>TV-1</modelName></device></root>";

std::string ok_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// A device on 127.0.0.1: each connection's request is read, then `answer`
// writes whatever it likes to the socket. Counts the requests and the bytes
// the answers got out.
class FakeDevice {
 public:
  using Answer = std::function<void(tcp::socket&, const std::string& request)>;
  explicit FakeDevice(Answer answer) : answer_(std::move(answer)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDevice() {
    stop_ = true;
    boost::system::error_code ec;
    // Wakes the accept with one last connection of our own.
    tcp::socket s(ctx_);
    s.connect({asio::ip::address_v4::loopback(), port()}, ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int requests() const { return requests_; }
  const std::string& last_request() const { return last_request_; }

 private:
  void serve() {
    while (!stop_) {
      tcp::socket s(ctx_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      asio::streambuf buf;
      asio::read_until(s, buf, "\r\n\r\n", ec);
      if (ec) continue;
      ++requests_;
      last_request_.assign(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      answer_(s, last_request_);
    }
  }

  asio::io_context ctx_;
  tcp::acceptor acceptor_{ctx_};
  Answer answer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::string last_request_;
};

void send(tcp::socket& s, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(bytes.data(), bytes.size()), ec);
}

SsdpDevice answer_from(std::uint16_t port, std::string path = "/description.xml", std::string usn = "uuid:1") {
  SsdpDevice d;
  d.ip = asio::ip::address_v4::loopback();
  d.usn = std::move(usn);
  d.st = "upnp:rootdevice";
  d.location = "http://127.0.0.1:" + std::to_string(port) + path;
  return d;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Polls for the fake device's side of the exchange to end (generous: 10 s).
bool wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

}  // namespace

TEST(SsdpFetch, GoodDescriptionReadOnceForEveryAnswerOfTheAddress) {
  FakeDevice dev([](tcp::socket& s, const std::string&) { send(s, ok_answer(kDescription)); });
  std::vector<SsdpDevice> found = {answer_from(dev.port(), "/description.xml", "uuid:1::upnp:rootdevice"),
                                   answer_from(dev.port(), "/other.xml", "uuid:1::urn:x")};
  fetch_descriptions(found);
  EXPECT_EQ(dev.requests(), 1);  // one request per address per scan
  EXPECT_EQ(dev.last_request().rfind("GET /description.xml HTTP/1.1\r\n", 0), 0u) << dev.last_request();
  EXPECT_NE(dev.last_request().find("Host: 127.0.0.1:" + std::to_string(dev.port()) + "\r\n"), std::string::npos);
  for (const auto& d : found) {
    ASSERT_TRUE(d.description) << d.usn;
    EXPECT_EQ(d.description->friendly_name, "Living Room TV");
    EXPECT_EQ(d.description->manufacturer, "Acme");
    EXPECT_EQ(d.description->model_name, "TV-1");
  }
}

TEST(SsdpFetch, RedirectIsNotFollowed) {
  FakeDevice elsewhere([](tcp::socket& s, const std::string&) { send(s, ok_answer(kDescription)); });
  FakeDevice dev([&](tcp::socket& s, const std::string&) {
    send(s, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(elsewhere.port()) +
                "/description.xml\r\nContent-Length: 0\r\n\r\n");
  });
  std::vector<SsdpDevice> found = {answer_from(dev.port())};
  fetch_descriptions(found);
  EXPECT_EQ(dev.requests(), 1);
  EXPECT_EQ(elsewhere.requests(), 0);
  EXPECT_FALSE(found[0].description);
}

TEST(SsdpFetch, OtherStatusesAndRefusedDocumentsGiveNothing) {
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE root [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
      R"(<root><device><friendlyName>&b;</friendlyName></device></root>)";
  const std::string answers[] = {
      "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(kDescription.size()) + "\r\n\r\n" + kDescription,
      ok_answer(laughs),
      ok_answer("<html><body>not a description</body></html>"),
      "not http at all\r\n\r\n",
  };
  for (const auto& a : answers) {
    FakeDevice dev([&](tcp::socket& s, const std::string&) { send(s, a); });
    std::vector<SsdpDevice> found = {answer_from(dev.port())};
    fetch_descriptions(found);
    EXPECT_EQ(dev.requests(), 1) << a.substr(0, 40);
    EXPECT_FALSE(found[0].description) << a.substr(0, 40);
  }
}

TEST(SsdpFetch, ChunkedAndUntilCloseAnswersAreRead) {
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  FakeDevice chunked([&](tcp::socket& s, const std::string&) {
    std::string body = chunked_head;
    size_t half = kDescription.size() / 2;
    for (auto part : {kDescription.substr(0, half), kDescription.substr(half)}) {
      char len[16];
      std::snprintf(len, sizeof len, "%zx\r\n", part.size());
      body += len + part + "\r\n";
    }
    send(s, body + "0\r\n\r\n");
  });
  FakeDevice until_close([&](tcp::socket& s, const std::string&) {
    send(s, "HTTP/1.0 200 OK\r\n\r\n" + kDescription);
    s.close();
  });
  for (auto* dev : {&chunked, &until_close}) {
    std::vector<SsdpDevice> found = {answer_from(dev->port())};
    fetch_descriptions(found);
    ASSERT_TRUE(found[0].description);
    EXPECT_EQ(found[0].description->friendly_name, "Living Room TV");
  }
}

TEST(SsdpFetch, ATenMegabyteAnswerIsRefusedWithoutReadingIt) {
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> done{false};
  const std::string chunk(64 * 1024, 'x');
  for (bool announce_length : {true, false}) {
    sent = 0;
    done = false;
    FakeDevice dev([&](tcp::socket& s, const std::string&) {
      std::string head = "HTTP/1.1 200 OK\r\n";
      head += announce_length ? "Content-Length: 10485760\r\n\r\n" : "Connection: close\r\n\r\n";
      head += R"(<?xml version="1.0"?><root><device><friendlyName>Big</friendlyName></device></root><!--)";
      send(s, head);
      boost::system::error_code ec;
      for (int i = 0; i < 160 && !ec; ++i) sent += asio::write(s, asio::buffer(chunk), ec);
      done = true;
    });
    std::vector<SsdpDevice> found = {answer_from(dev.port())};
    const auto start = Clock::now();
    fetch_descriptions(found);
    EXPECT_FALSE(found[0].description) << announce_length;
    EXPECT_LT(seconds_since(start), 1.5) << announce_length;  // refused as it passes the bound, not at the deadline
    // What the device got out is the bound and what the socket buffers held, far from 10 MB.
    ASSERT_TRUE(wait_for(done));
    EXPECT_LT(sent.load(), std::size_t{8} * 1024 * 1024) << announce_length;
  }
}

TEST(SsdpFetch, ASlowAnswerIsCutAtTheDeadline) {
  std::atomic<bool> cut{false}, finished{false};
  FakeDevice dev([&](tcp::socket& s, const std::string&) {
    // Headers at once, then a byte every 100 ms: each read makes progress, the
    // whole never ends; the fetch must give up at its one deadline.
    send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDescription.size()) + "\r\n\r\n");
    boost::system::error_code ec;
    for (size_t i = 0; i < kDescription.size() && !ec; ++i) {
      asio::write(s, asio::buffer(&kDescription[i], 1), ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cut = static_cast<bool>(ec);  // the fetch hung up before the end
    finished = true;
  });
  std::vector<SsdpDevice> found = {answer_from(dev.port())};
  const auto start = Clock::now();
  fetch_descriptions(found);
  const double took = seconds_since(start);
  EXPECT_FALSE(found[0].description);
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.0);
  ASSERT_TRUE(wait_for(finished));
  EXPECT_TRUE(cut);
}

TEST(SsdpFetch, LocationsThatMayNotBeFetchedAreNotAsked) {
  FakeDevice dev([](tcp::socket& s, const std::string&) { send(s, ok_answer(kDescription)); });
  SsdpDevice other_host = answer_from(dev.port());
  other_host.ip = asio::ip::make_address_v4("127.0.0.2");  // answered from another address than the LOCATION's
  SsdpDevice https = answer_from(dev.port());
  https.location = "https://127.0.0.1:" + std::to_string(dev.port()) + "/description.xml";
  std::vector<SsdpDevice> found = {other_host, https};
  fetch_descriptions(found);
  EXPECT_EQ(dev.requests(), 0);
  EXPECT_FALSE(found[0].description);
  EXPECT_FALSE(found[1].description);
}
