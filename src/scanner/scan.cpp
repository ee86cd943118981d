// scan_network: the local addresses, the sweep beside the two listeners, the merge,
// then the gateway.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <unordered_map>

#include "core/async.hpp"
#include "core/ipv4.hpp"
#include "core/time_text.hpp"
#include "mdns/discover.hpp"
#include "scanner/merge.hpp"
#include "scanner/scanner.hpp"
#include "ssdp/discover.hpp"
#include "ssdp/fetch.hpp"

namespace tarvo::scanner {
namespace {

namespace asio = boost::asio;

// A listener whose thread fails contributes nothing rather than ending the scan.
template <class F>
auto blocking_or_empty(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  try {
    co_return co_await core::spawn_blocking(std::move(fn));
  } catch (...) {
  }
  co_return std::invoke_result_t<F>{};
}

}  // namespace

asio::awaitable<model::ScanResult> Scanner::scan_network() const {
  using namespace asio::experimental::awaitable_operators;
  const auto start = std::chrono::steady_clock::now();
  // The scan reads the addresses only; waiting for the internet check (up to 3 s)
  // would delay the sweep and the windows for an answer nobody reads.
  model::NetworkInfo info = co_await local_network();

  auto mdns_window = mdns_window_;
  auto ssdp_window = ssdp_window_;
  const bool friendly = options_.friendly_names;
  // The listeners ask on the default route's interface, where the sweep goes too.
  std::optional<asio::ip::address_v4> local;
  if (info.local_ip) local = core::read_ipv4(*info.local_ip);
  auto [swept, heard_mdns, heard_ssdp] = co_await (
      discover_hosts(info) &&
      blocking_or_empty([mdns_window, local] { return mdns::discover_mdns(mdns_window, local); }) &&
      blocking_or_empty([ssdp_window, local, friendly] {
        auto found = ssdp::discover_ssdp(ssdp_window, local);
        // Fetched on the same thread, while the sweep still runs.
        if (friendly) ssdp::fetch_descriptions(found);
        return found;
      }));

  // One neighbour-table read per address per scan: the sweep's finds are known
  // already, and a host heard on both channels, or with many SSDP answers, is
  // read once.
  std::unordered_map<std::string, std::optional<std::string>> macs;
  for (const auto& d : swept)
    if (!d.mac.empty()) macs.emplace(d.ip, d.mac);
  auto mac_of = [&macs](const std::string& ip) -> asio::awaitable<std::optional<std::string>> {
    if (auto it = macs.find(ip); it != macs.end()) co_return it->second;
    auto mac = co_await get_mac_address(ip);
    macs.emplace(ip, mac);
    co_return mac;
  };

  DeviceMerge merge(friendly);
  for (auto& d : swept) merge.add_swept(std::move(d));
  for (const auto& d : heard_mdns) merge.add_mdns(d, co_await mac_of(d.ip.to_string()));
  for (const auto& d : heard_ssdp) merge.add_ssdp(d, co_await mac_of(d.ip.to_string()));

  if (info.gateway_ip) {
    if (core::read_ipv4(*info.gateway_ip) && !merge.has(*info.gateway_ip)) {
      if (auto gw = co_await probe_host(*info.gateway_ip)) merge.add_gateway(*info.gateway_ip, std::move(*gw));
    }
  }

  model::ScanResult result;
  result.devices = merge.take();
  result.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  result.timestamp = core::now_text();
  latest_->record(result);
  co_return result;
}

}  // namespace tarvo::scanner
