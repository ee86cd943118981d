// IP Helper's tables converted into the plain records the selection functions take.
#pragma once
#include <vector>

#include "platform/windows/parsers/facts.hpp"

namespace tarvo::platform::windows {

// Every adapter with its IPv4 unicast addresses, gateways and DNS servers.
std::vector<windows_facts::Adapter> read_adapters();
// IPv4 default routes, each metric the route's plus its interface's.
std::vector<windows_facts::Route> read_default_routes();
// The IPv4 neighbour table.
std::vector<windows_facts::Neighbour> read_neighbours();

}  // namespace tarvo::platform::windows
