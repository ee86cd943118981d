// The choices the Windows layer makes from what IP Helper and the Native Wi-Fi
// API report, kept apart from the calls so tests feed them fixed tables on any
// platform. Addresses are text, as the calls' results are converted first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_facts.hpp"

namespace tarvo::platform::windows_facts {

// IF_TYPE_IEEE80211: a Wi-Fi adapter.
inline constexpr std::uint32_t kIfTypeWifi = 71;

struct Adapter {
  std::string guid;  // IP Helper's adapter name, "{...}", the GUID the Wi-Fi API lists it by
  std::uint32_t if_index = 0;
  std::uint32_t if_type = 0;
  bool up = false;
  std::vector<std::pair<std::string, std::uint8_t>> ipv4;  // address, prefix length
  std::vector<std::string> gateways;                       // IPv4 only
  std::vector<std::string> dns_servers;                    // IPv4 only, in order
  std::vector<std::uint8_t> mac;
};

struct Route {
  std::uint32_t if_index = 0;
  std::uint8_t prefix_length = 0;  // 0 for a default route
  std::string next_hop;            // "0.0.0.0" when on-link
  std::uint32_t metric = 0;        // route metric plus the interface's
};

// The default route with the lowest metric whose interface is up; ties go to
// the first listed.
std::optional<Route> pick_default_route(const std::vector<Route>& routes, const std::vector<Adapter>& adapters);

// The adapter whose facts facts_from gives: the default route's, or without
// one the first that is up and has an IPv4 address and a gateway. Null for none.
const Adapter* chosen_adapter(const std::vector<Adapter>& adapters, const std::vector<Route>& routes);

// The facts of the default route's adapter: its first IPv4 address and mask, the
// route's gateway (or the adapter's own when the route is on-link), its DNS
// servers and whether it is Wi-Fi. Without a default route, the first adapter
// that is up and has an IPv4 address and a gateway. Wi-Fi details are left empty.
NetworkFacts facts_from(const std::vector<Adapter>& adapters, const std::vector<Route>& routes);

// One interface as the Native Wi-Fi API lists it.
struct WlanInterface {
  std::string guid;  // "{...}"
  bool connected = false;
};

// The Wi-Fi API's interface that is `adapter` (the same GUID, in any letter
// case), by its index in `interfaces`. An adapter the Wi-Fi API lists is Wi-Fi
// whatever IP Helper calls its type (Wine shows every link as Ethernet), and the
// joined network is the one of the adapter that carries the traffic, not the
// first connected one.
std::optional<std::size_t> wlan_interface_of(const Adapter& adapter, const std::vector<WlanInterface>& interfaces);

// An SSID is 0 to 32 octets, not text: as lossy UTF-8, longer cut at 32, none
// for an empty (hidden) one.
std::optional<std::string> ssid_text(std::string_view octets);

// Dotted mask of a prefix length (0..32; longer counts as 32).
std::string prefix_to_mask(std::uint8_t prefix_length);

// dBm of the Native Wi-Fi API's signal quality in percent, by the rule the Wi-Fi
// report and the Linux facts use (quality * 60 / 100 - 100), so the service has
// one scale whichever source answered; above 100 counts as 100.
std::int32_t wlan_quality_to_dbm(std::uint32_t quality);

// Lower-case, colon-separated hardware address; empty for an empty address.
std::string mac_text(const std::vector<std::uint8_t>& mac);

struct Neighbour {
  std::string ip;
  std::vector<std::uint8_t> mac;
  bool usable = false;  // reachable, stale, delay, probe or permanent
};

// The MAC of `ip`: this machine's own adapter when it holds the address, else a
// usable neighbour entry with a non-zero hardware address.
std::optional<std::string> neighbour_mac_from(const std::string& ip, const std::vector<Neighbour>& table,
                                              const std::vector<Adapter>& adapters);

}  // namespace tarvo::platform::windows_facts
