#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include "platform/net.hpp"

namespace tarvo::platform {

boost::asio::ip::tcp::acceptor listen_exclusive(const boost::asio::any_io_executor& ex,
                                                const boost::asio::ip::tcp::endpoint& endpoint,
                                                boost::system::error_code& ec) {
  boost::asio::ip::tcp::acceptor acceptor(ex);
  acceptor.open(endpoint.protocol(), ec);
  // An IPv6 listener takes IPv6 only (the systems differ by default): "::" then
  // leaves 0.0.0.0 and 127.0.0.1 at the same port to their own listeners.
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(boost::asio::ip::v6_only(true), ec);
  if (!ec) set_exclusive_address(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return acceptor;
}

}  // namespace tarvo::platform
