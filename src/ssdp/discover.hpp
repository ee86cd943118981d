// The SSDP listener: one search, then the answers of one window.
#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "ssdp/device.hpp"

namespace tarvo::ssdp {

// Blocking: run it on the blocking pool. Never fails. With `local` the search
// leaves on that address's interface (see discover_mdns).
std::vector<SsdpDevice> discover_ssdp(std::chrono::milliseconds window,
                                      std::optional<boost::asio::ip::address_v4> local = std::nullopt);

}  // namespace tarvo::ssdp
