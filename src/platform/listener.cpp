#include <boost/asio/socket_base.hpp>

#include "platform/net.hpp"

namespace tarvo::platform {

boost::asio::ip::tcp::acceptor listen_exclusive(const boost::asio::any_io_executor& ex,
                                                const boost::asio::ip::tcp::endpoint& endpoint,
                                                boost::system::error_code& ec) {
  boost::asio::ip::tcp::acceptor acceptor(ex);
  acceptor.open(endpoint.protocol(), ec);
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
