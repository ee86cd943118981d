// Network facts on Linux: the default route, its interface's address, the
// resolvers and, on a wireless interface, what NetworkManager (`nmcli`) or `iw`
// reports about the link.
#include "platform/network_facts.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/linux/parsers/facts.hpp"
#include "platform/process.hpp"

namespace tarvo::platform {
namespace {

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ipv4_text(const sockaddr* sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  return buf;
}

void fill_interface_address(const std::string& iface, NetworkFacts& f) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (auto* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || iface != p->ifa_name) continue;
    f.local_ip = ipv4_text(p->ifa_addr);
    if (p->ifa_netmask) f.subnet_mask = ipv4_text(p->ifa_netmask);
    break;
  }
  freeifaddrs(list);
}

// The facts feed network info, the summary, the security check and every scan:
// a stalled tool must not stall them, so each run has a short limit.
constexpr std::chrono::milliseconds kFactsToolLimit{2000};
constexpr std::size_t kFactsToolOutputCap = 1u << 20;

// Standard output of a tool found on PATH, or nothing when it could not start,
// ran out of time or did not exit 0.
std::optional<std::string> run_capture(std::string program, std::vector<std::string> args) {
  auto r = run_process_blocking(std::move(program), std::move(args), kFactsToolLimit, kFactsToolOutputCap);
  if (!r || r->exit_code != 0) return std::nullopt;
  return std::move(r->stdout_text);
}

// NetworkManager's view when it manages the interface, iw's otherwise.
std::optional<WifiLink> read_wifi_link(const std::string& iface) {
  if (auto nm = run_capture("nmcli", {"-t", "-f", "ACTIVE,SSID,BSSID,SIGNAL", "device", "wifi", "list", "ifname",
                                      iface, "--rescan", "no"})) {
    if (auto link = parse_nmcli_wifi(*nm)) return link;
  }
  if (auto out = run_capture("iw", {"dev", iface, "link"})) return parse_iw_link(*out);
  return std::nullopt;
}

void fill_wifi(const std::string& iface, NetworkFacts& f) {
  std::error_code ec;
  if (!std::filesystem::exists("/sys/class/net/" + iface + "/wireless", ec)) return;
  f.is_wifi = true;
  auto link = read_wifi_link(iface);
  if (!link) return;
  f.ssid = link->ssid;
  f.bssid = link->bssid;
  f.signal_strength = link->signal_dbm;
}

// The gateway and the address of the default route's interface; that interface.
std::optional<std::string> fill_default_route(NetworkFacts& f) {
  auto table = read_file("/proc/net/route");
  if (!table) return std::nullopt;
  auto route = parse_default_route(*table);
  if (!route) return std::nullopt;
  f.gateway_ip = route->gateway;
  fill_interface_address(route->interface, f);
  return route->interface;
}

}  // namespace

NetworkFacts read_local_addresses() {
  NetworkFacts f;
  fill_default_route(f);
  return f;
}

NetworkFacts read_network_facts() {
  NetworkFacts f;
  if (auto iface = fill_default_route(f)) fill_wifi(*iface, f);
  if (auto conf = read_file("/etc/resolv.conf")) {
    auto upstream = read_file("/run/systemd/resolve/resolv.conf");
    std::optional<std::string_view> up;
    if (upstream) up = *upstream;
    f.dns_servers = resolve_dns_servers(*conf, up);
  }
  return f;
}

}  // namespace tarvo::platform
