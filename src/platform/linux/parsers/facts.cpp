// Pure readers of the kernel's and the resolver's text tables.
#include "platform/linux/parsers/facts.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "core/text.hpp"
#include "platform/linux/parsers/wifi_report.hpp"

namespace tarvo::platform {
namespace {

using core::split_lines;
// /proc's tables part their columns with spaces and tabs.
std::vector<std::string_view> split_words(std::string_view line) { return core::split_words(line, " \t"); }

// The rows of one of /proc's tables: its lines after the heading line.
std::vector<std::string_view> table_rows(std::string_view table) {
  auto lines = split_lines(table);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

std::optional<std::uint32_t> hex_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The route table prints each address as the raw 32-bit value in host order, so
// its bytes in memory are the address in network order.
std::string raw_ipv4_text(std::uint32_t raw) {
  in_addr a{};
  std::memcpy(&a.s_addr, &raw, sizeof raw);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

bool is_ipv4_text(std::string_view s) {
  std::string z(s);
  in_addr a{};
  return inet_pton(AF_INET, z.c_str(), &a) == 1;
}

}  // namespace

std::optional<DefaultRoute> parse_default_route(std::string_view table) {
  constexpr std::uint32_t rtf_up = 0x1, rtf_gateway = 0x2;
  std::optional<DefaultRoute> best;
  std::uint64_t best_metric = std::numeric_limits<std::uint64_t>::max();
  for (auto line : table_rows(table)) {  // after "Iface Destination Gateway Flags ..."
    auto w = split_words(line);
    if (w.size() < 8) continue;
    auto dest = hex_u32(w[1]), gw = hex_u32(w[2]), flags = hex_u32(w[3]), mask = hex_u32(w[7]);
    std::uint64_t metric = 0;
    auto [p, ec] = std::from_chars(w[6].data(), w[6].data() + w[6].size(), metric);
    if (!dest || !gw || !flags || !mask || ec != std::errc() || p != w[6].data() + w[6].size()) continue;
    if (*dest != 0 || *mask != 0 || !(*flags & rtf_up)) continue;
    if (best && metric >= best_metric) continue;
    DefaultRoute r{std::string(w[0]), std::nullopt};
    if ((*flags & rtf_gateway) && *gw != 0) r.gateway = raw_ipv4_text(*gw);
    best = std::move(r);
    best_metric = metric;
  }
  return best;
}

std::vector<std::string> parse_resolv_conf(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : split_lines(text)) {
    auto w = split_words(line);
    if (w.size() < 2 || w[0] != "nameserver") continue;
    if (is_ipv4_text(w[1])) out.emplace_back(w[1]);
  }
  return out;
}

bool points_at_local_stub(const std::vector<std::string>& servers) {
  for (const auto& s : servers)
    if (s == "127.0.0.53") return true;
  return false;
}

std::vector<std::string> resolve_dns_servers(std::string_view resolv_conf,
                                             std::optional<std::string_view> stub_upstream_conf) {
  auto servers = parse_resolv_conf(resolv_conf);
  if (points_at_local_stub(servers) && stub_upstream_conf) {
    auto upstream = parse_resolv_conf(*stub_upstream_conf);
    // Without a readable upstream list the stub is still the truthful answer.
    if (!upstream.empty()) return upstream;
  }
  return servers;
}

WifiLink parse_iw_link(std::string_view text) {
  WifiLink link;
  for (auto raw : split_lines(text)) {
    auto line = core::trim(raw);
    if (line.starts_with("Connected to ")) {
      auto w = split_words(line.substr(13));
      if (!w.empty()) link.bssid = core::to_lower_ascii(w[0]);
    } else if (line.starts_with("SSID:")) {
      auto v = core::trim(line.substr(5));
      if (!v.empty()) link.ssid = std::string(v);
    } else if (line.starts_with("signal:")) {
      auto v = core::trim(line.substr(7));
      std::int32_t dbm = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), dbm);
      if (ec == std::errc() && p != v.data()) link.signal_dbm = dbm;
    }
  }
  return link;
}

std::optional<WifiLink> parse_nmcli_wifi(std::string_view text) {
  for (auto line : split_lines(text)) {
    auto f = nmcli_terse_fields(line);
    if (f.size() < 4 || f[0] != "yes") continue;
    WifiLink link;
    if (!f[1].empty()) link.ssid = f[1];
    if (!f[2].empty()) link.bssid = core::to_lower_ascii(f[2]);
    std::uint32_t quality = 0;
    auto [p, ec] = std::from_chars(f[3].data(), f[3].data() + f[3].size(), quality);
    if (ec == std::errc() && p == f[3].data() + f[3].size() && quality <= 100)
      link.signal_dbm = static_cast<std::int32_t>(quality * 60 / 100) - 100;
    return link;
  }
  return std::nullopt;
}

std::optional<std::string> parse_arp_entry(std::string_view table, std::string_view ip) {
  constexpr std::uint32_t atf_com = 0x2;  // entry resolved
  for (auto line : table_rows(table)) {  // after "IP address HW type Flags HW address Mask Device"
    auto w = split_words(line);
    if (w.size() < 6 || w[0] != ip) continue;
    auto flags_text = w[2];
    if (flags_text.starts_with("0x")) flags_text.remove_prefix(2);
    auto flags = hex_u32(flags_text);
    if (!flags || !(*flags & atf_com)) continue;
    auto mac = core::to_lower_ascii(w[3]);
    if (mac.size() != 17 || mac == "00:00:00:00:00:00") continue;
    return mac;
  }
  return std::nullopt;
}

}  // namespace tarvo::platform
