// Socket services the portable Asio interface does not offer: a listener no
// other socket can share, reverse names, a blocking resolver with the system's
// own error text, and a look at whether a connected peer has hung up.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

// A listening socket on `endpoint` that is this process's alone: a second
// socket binding the same address fails (address in use), whatever options it
// sets. On Windows that is SO_EXCLUSIVEADDRUSE (there SO_REUSEADDR would let
// another process bind the same address and take connections); on Linux
// SO_REUSEADDR, so a restart binds while old connections linger in TIME_WAIT.
boost::asio::ip::tcp::acceptor listen_exclusive(const boost::asio::any_io_executor& ex,
                                                const boost::asio::ip::tcp::endpoint& endpoint,
                                                boost::system::error_code& ec);
// The platform's option of the above, set on an open, unbound acceptor.
void set_exclusive_address(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The PTR name of the address; nothing when there is no record (never the
// address itself). Blocks.
std::optional<std::string> reverse_name(const boost::asio::ip::address_v4& addr);

// The IPv4 and IPv6 stream endpoints of a host name or address literal, in
// the resolver's order; the resolver's own reason when there are none. Blocks.
std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host,
                                                                                     std::uint16_t port);

enum class PeerState {
  quiet,   // connected, nothing to read yet
  data,    // bytes are waiting (the peer is still there)
  closed,  // the peer hung up or the connection failed
};
// Without reading anything and without blocking.
PeerState peek_peer(boost::asio::ip::tcp::socket::native_handle_type socket);

}  // namespace tarvo::platform
