// Fetching the description a device's SSDP answer points at (LOCATION), within
// limits a device on the link cannot stretch: plain http to the very address
// that answered, one request per address per scan, no redirects followed, one
// deadline for the whole exchange and a bound on what is read.
#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssdp/description.hpp"
#include "ssdp/device.hpp"

namespace tarvo::ssdp {

struct DescriptionTarget {
  std::uint16_t port = 80;
  std::string target;  // origin-form request target: "/desc.xml?x=1"
};

// The request for `location` when it is "http://<the answering address>[:port]/..."
// exactly: another host, a name, user information, another scheme, a fragment or
// any byte that cannot stand in a request line as it is gives nothing.
std::optional<DescriptionTarget> description_target(std::string_view location,
                                                    const boost::asio::ip::address_v4& source);

inline constexpr std::chrono::milliseconds kDescriptionDeadline{2000};
// At most this many addresses are asked in one scan (a /24 holds 254 hosts).
inline constexpr std::size_t kMaxDescriptionFetches = 256;

// Blocking: one GET per address whose answers name a usable LOCATION (the first
// such answer), all at once, each within `deadline` from its start. A 200
// answer of at most kMaxDescriptionBytes that reads as a description sets
// `description` on every device of that address; anything else (another
// status, a redirect, a larger or slower answer, a refused document) leaves it
// empty. Never fails.
void fetch_descriptions(std::vector<SsdpDevice>& devices,
                        std::chrono::milliseconds deadline = kDescriptionDeadline);

}  // namespace tarvo::ssdp
