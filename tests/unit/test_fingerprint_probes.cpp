// The two probes against in-process servers on loopback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "fingerprint/netbios.hpp"
#include "fingerprint/probes.hpp"
#include "run_coroutine.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace tarvo::fingerprint;

namespace {

using tarvo_test::run;

// Accepts one connection, reads the request head, then behaves as told.
struct OneShotHttp {
  enum class Then { answer, close_silently, stay_silent };
  explicit OneShotHttp(asio::io_context& c) : io(c) {}
  asio::io_context& io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::string request;
  std::string answer;
  Then then = Then::answer;

  tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }

  asio::awaitable<void> serve() {
    auto s = co_await acceptor.async_accept(asio::use_awaitable);
    asio::streambuf buf;
    auto [ec, n] = co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    request.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + (ec ? 0 : n));
    if (then == Then::answer) co_await asio::async_write(s, asio::buffer(answer), asio::use_awaitable);
    if (then == Then::stay_silent) {
      asio::steady_timer t(io, std::chrono::seconds(3));
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
};

std::optional<std::string> banner_from(OneShotHttp& server) {
  asio::co_spawn(server.io, server.serve(), asio::detached);
  return run(server.io, grab_http_banner_from(server.endpoint()));
}

}  // namespace

TEST(HttpProbe, SendsTheRequestAndLowerCasesOneRead) {
  asio::io_context io;
  OneShotHttp server{io};
  server.answer = "HTTP/1.1 200 OK\r\nServer: NGINX/1.22.1\r\n\r\n<h1>Welcome</h1>";
  auto banner = banner_from(server);
  EXPECT_EQ(server.request,
            "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Tarvo/1.0\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(banner);
  EXPECT_EQ(*banner, "http/1.1 200 ok\r\nserver: nginx/1.22.1\r\n\r\n<h1>welcome</h1>");
}

TEST(HttpProbe, ReadsAtMost2048Bytes) {
  asio::io_context io;
  OneShotHttp server{io};
  server.answer = std::string(6000, 'X');
  auto banner = banner_from(server);
  ASSERT_TRUE(banner);
  EXPECT_GT(banner->size(), 0u);
  EXPECT_LE(banner->size(), 2048u);
  EXPECT_EQ(banner->find_first_not_of('x'), std::string::npos);
}

TEST(HttpProbe, PeerClosingWithoutBytesIsAnEmptyReply) {
  asio::io_context io;
  OneShotHttp server{io};
  server.then = OneShotHttp::Then::close_silently;
  EXPECT_EQ(banner_from(server), std::optional<std::string>(""));
}

TEST(HttpProbe, SilentPeerTimesOut) {
  asio::io_context io;
  OneShotHttp server{io};
  server.then = OneShotHttp::Then::stay_silent;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(banner_from(server));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(HttpProbe, RefusedOrNoWebPortGivesNothing) {
  asio::io_context io;
  tcp::endpoint closed;
  {
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = a.local_endpoint();
  }
  EXPECT_FALSE(run(io, grab_http_banner_from(closed)));
  io.restart();
  // 443 alone is not probed (only 80 or 8080 are), nor is a host without web ports.
  EXPECT_FALSE(run(io, grab_http_banner(asio::ip::address_v4::loopback(), {443})));
  io.restart();
  EXPECT_FALSE(run(io, grab_http_banner(asio::ip::address_v4::loopback(), {22, 445})));
}

TEST(NetbiosProbe, QueryAndReply) {
  struct Case {
    const char* what;
    size_t reply_size;
    std::uint8_t count;
    std::optional<std::string> name;
  } cases[] = {
      {"full reply", 101, 1, "LABNAS"},
      {"75 bytes", 75, 1, std::nullopt},
      {"no names", 101, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    udp::socket peer(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::vector<std::uint8_t> got(600);
    auto responder = [&]() -> asio::awaitable<void> {
      udp::endpoint from;
      auto n = co_await peer.async_receive_from(asio::buffer(got), from, asio::use_awaitable);
      got.resize(n);
      std::vector<std::uint8_t> reply(c.reply_size, 0);
      reply[0] = 0x80;
      reply[2] = 0x84;
      if (reply.size() > 56) reply[56] = c.count;
      std::string name = "LABNAS         ";
      for (size_t i = 0; i < 15 && 57 + i < reply.size(); ++i) reply[57 + i] = static_cast<std::uint8_t>(name[i]);
      co_await peer.async_send_to(asio::buffer(reply), from, asio::use_awaitable);
    };
    asio::co_spawn(io, responder(), asio::detached);
    auto name = run(io, query_netbios_name_from(peer.local_endpoint()));
    const auto& req = netbios_status_request();
    EXPECT_EQ(got, std::vector<std::uint8_t>(req.begin(), req.end()));
    EXPECT_EQ(name, c.name);
  }
}

// Before the peer's answer, other datagrams reach the probe's port: the same
// reply from another port and from another address, and from the peer itself one
// with another transaction id and one that is a query. Only the peer's answer
// to our request names the host.
TEST(NetbiosProbe, TakesTheAnswerOnlyFromTheProbedAddressWithTheRequestsId) {
  asio::io_context io;
  udp::socket peer(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket other_port(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket other_address(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0));
  auto status_reply = [](std::string name, std::uint8_t id_lo = 0x00, std::uint8_t flags = 0x84) {
    std::vector<std::uint8_t> r(101, 0);
    r[0] = 0x80;
    r[1] = id_lo;
    r[2] = flags;
    r[56] = 1;
    name.resize(15, ' ');
    for (size_t i = 0; i < 15; ++i) r[57 + i] = static_cast<std::uint8_t>(name[i]);
    return r;
  };
  bool answer_too = true;
  auto responder = [&]() -> asio::awaitable<void> {
    std::array<std::uint8_t, 600> got{};
    udp::endpoint prober;
    co_await peer.async_receive_from(asio::buffer(got), prober, asio::use_awaitable);
    std::vector<std::uint8_t> oversized(9000, 0);  // larger than any answer: Windows once completed it twice
    co_await other_port.async_send_to(asio::buffer(oversized), prober, asio::use_awaitable);
    co_await other_port.async_send_to(asio::buffer(status_reply("SPOOFPORT")), prober, asio::use_awaitable);
    co_await other_address.async_send_to(asio::buffer(status_reply("SPOOFADDR")), prober, asio::use_awaitable);
    co_await peer.async_send_to(asio::buffer(status_reply("OTHERID", 0x01)), prober, asio::use_awaitable);
    co_await peer.async_send_to(asio::buffer(status_reply("AQUERY", 0x00, 0x00)), prober, asio::use_awaitable);
    if (answer_too) co_await peer.async_send_to(asio::buffer(status_reply("LABNAS")), prober, asio::use_awaitable);
  };
  asio::co_spawn(io, responder(), asio::detached);
  EXPECT_EQ(run(io, query_netbios_name_from(peer.local_endpoint())), std::optional<std::string>("LABNAS"));

  // Without the real answer the strays give no name: the probe's limit ends it.
  io.restart();
  answer_too = false;
  asio::co_spawn(io, responder(), asio::detached);
  EXPECT_EQ(run(io, query_netbios_name_from(peer.local_endpoint())), std::nullopt);
}
