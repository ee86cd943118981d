// Readers of the kernel's and the resolver's text tables and of the Wi-Fi tools'
// link output, from which the Linux layer takes its network facts and neighbour
// MACs. Pure, so tests feed them text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// The default route of a /proc/net/route table: the up route to 0.0.0.0/0 with
// the lowest metric. The gateway is absent for a default route without one.
struct DefaultRoute {
  std::string interface;
  std::optional<std::string> gateway;
};
std::optional<DefaultRoute> parse_default_route(std::string_view proc_net_route);

// IPv4 "nameserver" entries of a resolv.conf text, in file order.
std::vector<std::string> parse_resolv_conf(std::string_view text);

// True when the list names the local stub resolver of systemd-resolved.
bool points_at_local_stub(const std::vector<std::string>& servers);

// The resolvers: the main file's list, or the stub's upstream list when the
// main file points at the stub (the stub's own address tells nothing useful).
std::vector<std::string> resolve_dns_servers(std::string_view resolv_conf,
                                             std::optional<std::string_view> stub_upstream_conf);

// `iw dev <if> link` output: joined network name, access point and signal.
struct WifiLink {
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  std::optional<std::int32_t> signal_dbm;
};
WifiLink parse_iw_link(std::string_view text);

// The terse output of `nmcli -t -f ACTIVE,SSID,BSSID,SIGNAL device wifi list
// ifname <if>`: the network marked active. nmcli gives the signal as a quality
// in percent; it becomes dBm by the rule the Wi-Fi report uses
// (quality * 60 / 100 - 100), so both tools answer in one unit. Nothing when
// no network is active.
std::optional<WifiLink> parse_nmcli_wifi(std::string_view text);

// The hardware address of a complete entry for `ip` in a /proc/net/arp text.
std::optional<std::string> parse_arp_entry(std::string_view proc_net_arp, std::string_view ip);

}  // namespace tarvo::platform
