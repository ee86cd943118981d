#include "platform/windows/ip_helper.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace tarvo::platform::windows {

namespace {

std::string ipv4_text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

std::string ipv4_text(const SOCKET_ADDRESS& sa) {
  if (!sa.lpSockaddr || sa.lpSockaddr->sa_family != AF_INET) return {};
  return ipv4_text(reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr)->sin_addr);
}

struct FreeTable {
  void operator()(void* p) const { FreeMibTable(p); }
};

// GetAdaptersAddresses' list (IPv4), or nothing when it cannot be read.
std::unique_ptr<unsigned char[]> adapter_list() {
  const ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The table can grow between the sizing call and the read; a few tries settle it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf = std::make_unique<unsigned char[]>(size);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
  }
  if (rc != NO_ERROR) buf.reset();
  return buf;
}

}  // namespace

std::vector<windows_facts::Adapter> read_adapters() {
  std::vector<windows_facts::Adapter> out;
  auto buf = adapter_list();
  if (!buf) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()); a; a = a->Next) {
    windows_facts::Adapter ad;
    if (a->AdapterName) ad.guid = a->AdapterName;
    ad.if_index = a->IfIndex;
    ad.if_type = a->IfType;
    ad.up = a->OperStatus == IfOperStatusUp;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      std::string t = ipv4_text(u->Address);
      if (!t.empty()) ad.ipv4.emplace_back(std::move(t), u->OnLinkPrefixLength);
    }
    for (auto* g = a->FirstGatewayAddress; g; g = g->Next) {
      std::string t = ipv4_text(g->Address);
      if (!t.empty() && t != "0.0.0.0") ad.gateways.push_back(std::move(t));
    }
    for (auto* d = a->FirstDnsServerAddress; d; d = d->Next) {
      std::string t = ipv4_text(d->Address);
      if (!t.empty()) ad.dns_servers.push_back(std::move(t));
    }
    ad.mac.assign(a->PhysicalAddress, a->PhysicalAddress + std::min<ULONG>(a->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH));
    out.push_back(std::move(ad));
  }
  return out;
}

std::vector<windows_facts::Route> read_default_routes() {
  std::vector<windows_facts::Route> out;
  MIB_IPFORWARD_TABLE2* raw = nullptr;
  if (GetIpForwardTable2(AF_INET, &raw) != NO_ERROR || !raw) return out;
  std::unique_ptr<MIB_IPFORWARD_TABLE2, FreeTable> table(raw);
  std::map<NET_IFINDEX, ULONG> if_metrics;
  if (auto list = adapter_list())
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.get()); a; a = a->Next) if_metrics[a->IfIndex] = a->Ipv4Metric;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& r = table->Table[i];
    if (r.DestinationPrefix.PrefixLength != 0 || r.DestinationPrefix.Prefix.si_family != AF_INET) continue;
    windows_facts::Route route;
    route.if_index = r.InterfaceIndex;
    route.prefix_length = 0;
    route.next_hop = ipv4_text(r.NextHop.Ipv4.sin_addr);
    route.metric = r.Metric;
    // Windows orders routes by the route's metric plus its interface's. The
    // interface's comes from the adapter list (Ipv4Metric), the same figure
    // GetIpInterfaceEntry gives, which Wine does not implement.
    auto m = if_metrics.find(r.InterfaceIndex);
    if (m != if_metrics.end()) route.metric += m->second;
    out.push_back(std::move(route));
  }
  return out;
}

std::vector<windows_facts::Neighbour> read_neighbours() {
  std::vector<windows_facts::Neighbour> out;
  MIB_IPNET_TABLE2* raw = nullptr;
  if (GetIpNetTable2(AF_INET, &raw) != NO_ERROR || !raw) return out;
  std::unique_ptr<MIB_IPNET_TABLE2, FreeTable> table(raw);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPNET_ROW2& r = table->Table[i];
    windows_facts::Neighbour n;
    n.ip = ipv4_text(r.Address.Ipv4.sin_addr);
    n.mac.assign(r.PhysicalAddress, r.PhysicalAddress + std::min<ULONG>(r.PhysicalAddressLength, IF_MAX_PHYS_ADDRESS_LENGTH));
    n.usable = r.State == NlnsReachable || r.State == NlnsStale || r.State == NlnsDelay || r.State == NlnsProbe ||
               r.State == NlnsPermanent;
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace tarvo::platform::windows
