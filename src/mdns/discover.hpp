// The mDNS listener: asks for the service types and listens for one window.
#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "mdns/device.hpp"

namespace tarvo::mdns {

// Blocking: run it on the blocking pool. Never fails; what cannot be done
// narrows or empties the list. With `local` (this machine's address on the
// default route's interface) the queries leave on that interface rather than
// the one the system picks for multicast (a VPN, Docker or Hyper-V adapter).
std::vector<MdnsDevice> discover_mdns(std::chrono::milliseconds window,
                                      std::optional<boost::asio::ip::address_v4> local = std::nullopt);

}  // namespace tarvo::mdns
