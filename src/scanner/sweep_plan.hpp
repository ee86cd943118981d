// Which addresses the host sweep tries: the 254 host addresses of the /24 of
// the local address, ascending, whatever the subnet mask says.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace tarvo::scanner {

// Empty when local_ip is not an IPv4 address.
std::vector<boost::asio::ip::address_v4> sweep_addresses(std::string_view local_ip);

}  // namespace tarvo::scanner
