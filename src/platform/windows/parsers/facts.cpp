#include "platform/windows/parsers/facts.hpp"

#include <algorithm>
#include <cstdio>

#include "core/text.hpp"

namespace tarvo::platform::windows_facts {

namespace {
const Adapter* adapter_by_index(const std::vector<Adapter>& adapters, std::uint32_t index) {
  for (const auto& a : adapters)
    if (a.if_index == index) return &a;
  return nullptr;
}

bool all_zero(const std::vector<std::uint8_t>& v) {
  return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
}
}  // namespace

std::optional<Route> pick_default_route(const std::vector<Route>& routes, const std::vector<Adapter>& adapters) {
  std::optional<Route> best;
  for (const auto& r : routes) {
    if (r.prefix_length != 0) continue;
    const Adapter* a = adapter_by_index(adapters, r.if_index);
    if (!a || !a->up || a->ipv4.empty()) continue;
    if (!best || r.metric < best->metric) best = r;
  }
  return best;
}

std::string prefix_to_mask(std::uint8_t prefix_length) {
  std::uint32_t bits = prefix_length >= 32 ? 0xFFFFFFFFu : prefix_length == 0 ? 0u : ~0u << (32 - prefix_length);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bits >> 24, bits >> 16 & 255, bits >> 8 & 255, bits & 255);
  return buf;
}

const Adapter* chosen_adapter(const std::vector<Adapter>& adapters, const std::vector<Route>& routes) {
  if (auto r = pick_default_route(routes, adapters)) return adapter_by_index(adapters, r->if_index);
  for (const auto& a : adapters)
    if (a.up && !a.ipv4.empty() && !a.gateways.empty()) return &a;
  return nullptr;
}

NetworkFacts facts_from(const std::vector<Adapter>& adapters, const std::vector<Route>& routes) {
  NetworkFacts f;
  const Adapter* chosen = chosen_adapter(adapters, routes);
  if (!chosen) return f;
  std::optional<std::string> gateway;
  if (auto r = pick_default_route(routes, adapters); r && r->next_hop != "0.0.0.0" && !r->next_hop.empty())
    gateway = r->next_hop;
  if (!gateway && !chosen->gateways.empty()) gateway = chosen->gateways.front();
  f.local_ip = chosen->ipv4.front().first;
  f.subnet_mask = prefix_to_mask(chosen->ipv4.front().second);
  f.gateway_ip = gateway;
  f.dns_servers = chosen->dns_servers;
  f.is_wifi = chosen->if_type == kIfTypeWifi;
  return f;
}

std::optional<std::size_t> wlan_interface_of(const Adapter& adapter, const std::vector<WlanInterface>& interfaces) {
  if (adapter.guid.empty()) return std::nullopt;
  std::string want = core::to_lower_ascii(adapter.guid);
  for (std::size_t i = 0; i < interfaces.size(); ++i)
    if (core::to_lower_ascii(interfaces[i].guid) == want) return i;
  return std::nullopt;
}

std::optional<std::string> ssid_text(std::string_view octets) {
  octets = octets.substr(0, 32);
  if (octets.empty()) return std::nullopt;
  return core::lossy_utf8(octets);
}

std::int32_t wlan_quality_to_dbm(std::uint32_t quality) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(quality, 100)) * 60 / 100 - 100;
}

std::string mac_text(const std::vector<std::uint8_t>& mac) {
  std::string out;
  for (size_t i = 0; i < mac.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, i ? ":%02x" : "%02x", mac[i]);
    out += buf;
  }
  return out;
}

std::optional<std::string> neighbour_mac_from(const std::string& ip, const std::vector<Neighbour>& table,
                                              const std::vector<Adapter>& adapters) {
  for (const auto& a : adapters)
    for (const auto& addr : a.ipv4)
      if (addr.first == ip && !a.mac.empty() && !all_zero(a.mac)) return mac_text(a.mac);
  for (const auto& n : table)
    if (n.ip == ip && n.usable && !n.mac.empty() && !all_zero(n.mac)) return mac_text(n.mac);
  return std::nullopt;
}

}  // namespace tarvo::platform::windows_facts
