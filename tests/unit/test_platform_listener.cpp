// The service's listening socket: no second socket gets the same address.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "platform/net.hpp"

namespace asio = boost::asio;
using tarvo::platform::listen_exclusive;

TEST(ListenExclusive, SecondSocketOnTheSameAddressIsRefused) {
  asio::io_context io;
  boost::system::error_code ec;
  auto first = listen_exclusive(io.get_executor(), {asio::ip::address_v4::loopback(), 0}, ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto ep = first.local_endpoint();

  // The service's own way (a second instance) ...
  boost::system::error_code again;
  auto second = listen_exclusive(io.get_executor(), ep, again);
  EXPECT_TRUE(again);
  EXPECT_FALSE(second.is_open());

  // ... and a stranger's socket asking to share the address.
  asio::ip::tcp::acceptor stranger(io);
  stranger.open(ep.protocol());
  stranger.set_option(asio::socket_base::reuse_address(true));
  boost::system::error_code bound;
  stranger.bind(ep, bound);
  EXPECT_TRUE(bound);

  // A free port still works after the refusals.
  first.close();
  boost::system::error_code after;
  auto third = listen_exclusive(io.get_executor(), ep, after);
  EXPECT_FALSE(after) << after.message();
}
