// The listener's socket options on Linux: SO_REUSEADDR, which there only lets a
// restart bind past TIME_WAIT.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio.hpp>

#include "platform/net.hpp"

namespace asio = boost::asio;

TEST(ListenExclusive, OptionsReadBackReuseForRestarts) {
  asio::io_context io;
  boost::system::error_code ec;
  auto acceptor = tarvo::platform::listen_exclusive(io.get_executor(), {asio::ip::address_v4::loopback(), 0}, ec);
  ASSERT_FALSE(ec) << ec.message();
  int value = 99;
  socklen_t len = sizeof value;
  ASSERT_EQ(getsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEADDR, &value, &len), 0);
  EXPECT_EQ(value, 1);
}
