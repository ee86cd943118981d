// The listener's socket options as Windows reads them back: exclusive, and
// SO_REUSEADDR (which on Windows lets another process share the port) off.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <boost/asio.hpp>

#include "platform/net.hpp"

namespace asio = boost::asio;

namespace {

int socket_option(SOCKET s, int name) {
  BOOL value = 99;
  int len = sizeof value;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &len), 0) << WSAGetLastError();
  return value;
}

}  // namespace

TEST(ListenExclusive, OptionsReadBackExclusiveAndNoReuse) {
  asio::io_context io;
  boost::system::error_code ec;
  auto acceptor = tarvo::platform::listen_exclusive(io.get_executor(), {asio::ip::address_v4::loopback(), 0}, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(socket_option(acceptor.native_handle(), SO_EXCLUSIVEADDRUSE), 1);
  EXPECT_EQ(socket_option(acceptor.native_handle(), SO_REUSEADDR), 0);
}
