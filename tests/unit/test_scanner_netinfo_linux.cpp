#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "scanner/scanner.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace tarvo::scanner;
using namespace tarvo::model;

namespace {

bool check(const tcp::endpoint& ep, std::chrono::milliseconds limit, asio::io_context& io) {
  std::optional<bool> out;
  asio::co_spawn(io, check_internet(ep, limit), [&](std::exception_ptr, bool v) { out = v; });
  io.restart();
  io.run();
  return out.value();
}

}  // namespace

TEST(NetworkInfoJson, NothingKnownStillWritesAllNineMembers) {
  NetworkInfo n;
  EXPECT_EQ(to_json(n).dump(),
            R"({"ssid":null,"bssid":null,"localIp":null,"gatewayIp":null,"subnetMask":null,"dnsServers":[],)"
            R"("hasInternet":false,"isWifi":false,"signalStrength":null})");
}

TEST(NetworkInfoJson, EverythingKnown) {
  NetworkInfo n{"Home", "12:34:56:78:9a:bc", "192.168.1.23", "192.168.1.1", "255.255.255.0",
                {"192.168.1.1", "1.1.1.1"}, true, true, -52};
  EXPECT_EQ(to_json(n).dump(),
            R"({"ssid":"Home","bssid":"12:34:56:78:9a:bc","localIp":"192.168.1.23","gatewayIp":"192.168.1.1",)"
            R"("subnetMask":"255.255.255.0","dnsServers":["192.168.1.1","1.1.1.1"],"hasInternet":true,)"
            R"("isWifi":true,"signalStrength":-52})");
}

// Only an established connection counts; a fast failure is no internet.
TEST(CheckInternet, TrueOnlyWhenTheConnectionIsEstablished) {
  asio::io_context io;
  tcp::acceptor open(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  EXPECT_TRUE(check(open.local_endpoint(), std::chrono::milliseconds(3000), io));

  tcp::endpoint closed;
  {
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = a.local_endpoint();
  }
  EXPECT_FALSE(check(closed, std::chrono::milliseconds(3000), io));
}

TEST(CheckInternet, AttemptStillPendingAtTheDeadlineIsFalse) {
  // A listener whose accept queue is full drops new SYNs: the attempt hangs.
  asio::io_context io;
  tcp::acceptor full(io);
  tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
  full.open(any.protocol());
  full.bind(any);
  full.listen(0);
  // Raw non-blocking connects: Asio's synchronous connect would wait for the hung one.
  std::vector<int> fillers;
  bool hangs = false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(full.local_endpoint().port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 8 && !hangs; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno != EINPROGRESS) continue;
    // Give the handshake a moment; one that does not finish means the queue is full.
    pollfd p{fd, POLLOUT, 0};
    hangs = ::poll(&p, 1, 200) == 0;
  }
  ASSERT_TRUE(hangs) << "could not fill the accept queue";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(check(full.local_endpoint(), std::chrono::milliseconds(300), io));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  for (int fd : fillers) ::close(fd);
}
