// The mDNS listener: asks for the service types and listens for one window.
#pragma once
#include <chrono>
#include <vector>

#include "mdns/device.hpp"

namespace tarvo::mdns {

// Blocking: run it on the blocking pool. Never fails; what cannot be done
// narrows or empties the list.
std::vector<MdnsDevice> discover_mdns(std::chrono::milliseconds window);

}  // namespace tarvo::mdns
