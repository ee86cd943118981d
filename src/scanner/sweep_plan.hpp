// Which addresses the host sweep tries. Plainly the 254 host addresses of the /24
// of the local address, ascending, whatever the subnet mask says; with the
// whole-subnet option the host addresses of the subnet the mask gives.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace tarvo::scanner {

// The widest subnet swept whole: a /20 is 4,094 host addresses, about 8 s at the
// concurrent scan's 500 attempts a second.
inline constexpr unsigned kWidestSweptPrefix = 20;

struct SweepPlan {
  std::vector<boost::asio::ip::address_v4> addresses;  // ascending
  // The mask was wider than a /20: the /20 around the local address is swept.
  bool narrowed = false;
};

// Empty when local_ip is not an IPv4 address. Without whole_subnet, or with a
// mask that is absent, unreadable or not a run of leading ones, the /24 of
// local_ip. Otherwise every host address of the subnet (network and broadcast
// addresses left out); a /31 has two host addresses and a /32 only its own.
SweepPlan plan_sweep(std::string_view local_ip, const std::optional<std::string>& subnet_mask, bool whole_subnet);

// The plain plan: plan_sweep(local_ip, no mask, false).
std::vector<boost::asio::ip::address_v4> sweep_addresses(std::string_view local_ip);

}  // namespace tarvo::scanner
