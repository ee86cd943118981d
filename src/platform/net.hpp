// Socket services the portable Asio interface does not offer: reverse names,
// a blocking resolver with the system's own error text, and a look at whether
// a connected peer has hung up.
#pragma once
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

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
