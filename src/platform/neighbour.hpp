// The hardware address of a host on the local link, from the kernel's neighbour table.
#pragma once
#include <optional>
#include <string>

namespace tarvo::platform {

// The MAC text (lower-case, colon-separated) of `ip`: a complete neighbour entry,
// or this machine's own interface when `ip` is one of its addresses. Blocking
// only in the sense of reading /proc; fast.
std::optional<std::string> neighbour_mac(const std::string& ip);

// Whether the neighbour table itself holds a complete entry for `ip` (this
// machine's own addresses are not looked up). Reads only, sends nothing; cheap
// enough to ask once per swept address.
bool has_neighbour_entry(const std::string& ip);

}  // namespace tarvo::platform
