// The SSDP listener: one search, then the answers of one window.
#pragma once
#include <chrono>
#include <vector>

#include "ssdp/device.hpp"

namespace tarvo::ssdp {

// Blocking: run it on the blocking pool. Never fails.
std::vector<SsdpDevice> discover_ssdp(std::chrono::milliseconds window);

}  // namespace tarvo::ssdp
