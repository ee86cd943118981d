// Neighbour MACs on Linux: /proc/net/arp, and this machine's own interfaces.
#include "platform/neighbour.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/linux/parsers/facts.hpp"

namespace tarvo::platform {
namespace {

std::optional<std::string> own_interface_mac(const in_addr& want) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> iface;
  for (auto* p = list; p && !iface; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr == want.s_addr) iface = p->ifa_name;
  }
  std::optional<std::string> mac;
  for (auto* p = list; p && iface && !mac; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || *iface != p->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
    if (ll->sll_halen != 6) break;
    const unsigned char* a = ll->sll_addr;
    if ((a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) == 0) break;  // loopback has no hardware address
    mac = fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  freeifaddrs(list);
  return mac;
}

}  // namespace

namespace {

std::optional<std::string> arp_table_mac(const char* canon) {
  std::ifstream in("/proc/net/arp", std::ios::binary);
  if (!in) return std::nullopt;
  std::string table(std::istreambuf_iterator<char>(in), {});
  return parse_arp_entry(table, canon);
}

}  // namespace

bool has_neighbour_entry(const std::string& ip) {
  in_addr addr{};
  if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return false;
  char canon[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, canon, sizeof canon);
  return arp_table_mac(canon).has_value();
}

std::optional<std::string> neighbour_mac(const std::string& ip) {
  in_addr addr{};
  if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return std::nullopt;
  char canon[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, canon, sizeof canon);
  if (auto mac = arp_table_mac(canon)) return mac;
  return own_interface_mac(addr);
}

}  // namespace tarvo::platform
