// The host sweep of the local /24 and the probing of each live host.
#include <boost/asio.hpp>

#include "core/async.hpp"
#include "core/ipv4.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "fingerprint/probes.hpp"
#include "platform/neighbour.hpp"
#include "platform/net.hpp"
#include "scanner/scanner.hpp"
#include "scanner/sweep_plan.hpp"

namespace tarvo::scanner {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds attempt_limit{100};

// Ended within the limit, whatever the outcome: a refusal is an answer too.
asio::awaitable<bool> answers(tcp::endpoint ep) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  auto ec = co_await fingerprint::connect_within(socket, ep, attempt_limit);
  co_return ec != asio::error::timed_out;
}

asio::awaitable<bool> accepts(tcp::endpoint ep) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  co_return !co_await fingerprint::connect_within(socket, ep, attempt_limit);
}

// The PTR name of the address; a missing record is an error, not the address.
std::optional<std::string> reverse_name(const address_v4& addr) {
  auto name = platform::reverse_name(addr);
  if (!name || !core::is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace

std::vector<address_v4> sweep_addresses(std::string_view local_ip) {
  auto local = core::read_ipv4(local_ip);
  if (!local) return {};
  auto base = local->to_uint() & 0xFFFFFF00u;
  std::vector<address_v4> out;
  out.reserve(254);
  for (std::uint32_t d = 1; d <= 254; ++d) out.emplace_back(base | d);
  return out;
}

asio::awaitable<std::optional<std::string>> get_mac_address(const std::string& ip) {
  co_return platform::neighbour_mac(ip);
}

asio::awaitable<std::vector<model::Device>> Scanner::discover_hosts(const model::NetworkInfo& info) const {
  std::vector<model::Device> devices;
  if (!info.local_ip || !info.gateway_ip) co_return devices;
  std::vector<address_v4> live;
  for (const auto& addr : sweep_addresses(*info.local_ip))
    if (co_await answers(tcp::endpoint(addr, 80))) live.push_back(addr);
  for (const auto& addr : live)
    if (auto d = co_await probe_host(addr.to_string())) devices.push_back(std::move(*d));
  co_return devices;
}

asio::awaitable<std::optional<model::Device>> Scanner::probe_host(const std::string& ip) const {
  auto parsed = core::read_ipv4(ip);
  if (!parsed) co_return std::nullopt;
  const auto addr = *parsed;
  auto text = addr.to_string();

  auto mac = co_await get_mac_address(text);
  if (!mac) co_return std::nullopt;

  // The resolver blocks; it runs off the worker threads, and the probe waits.
  auto hostname = co_await core::spawn_blocking([addr] { return reverse_name(addr); });

  std::vector<std::uint16_t> open;
  for (auto port : ports_)
    if (co_await accepts(tcp::endpoint(addr, port))) open.push_back(port);

  auto fp = co_await fingerprint::fingerprint_device(hostname, *mac, open, oui_table_, addr);

  model::Device d;
  d.id = device_id_from_mac(*mac);
  d.name = fp.name;
  d.hostname = hostname;
  d.ip = text;
  d.mac = *mac;
  d.vendor = fp.vendor;
  d.device_type = fp.device_type;
  d.is_online = true;
  d.is_blocked = false;
  d.is_new = true;
  d.first_seen = core::now_text();
  d.last_seen = d.first_seen;
  d.open_ports = std::move(open);
  co_return d;
}

}  // namespace tarvo::scanner
