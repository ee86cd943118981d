// The host sweep of the local subnet and the probing of each live host.
#include <boost/asio.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <algorithm>
#include <bit>

#include "core/async.hpp"
#include "core/ipv4.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "fingerprint/probes.hpp"
#include "platform/neighbour.hpp"
#include "platform/net.hpp"
#include "scanner/attempt_gate.hpp"
#include "scanner/liveness.hpp"
#include "scanner/scanner.hpp"
#include "scanner/sweep_plan.hpp"

namespace tarvo::scanner {

namespace asio = boost::asio;
using asio::ip::address_v4;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds attempt_limit{100};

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

// Runs every job at once on the caller's executor (one handler at a time, so
// the jobs share their results without locks) and waits for all of them.
asio::awaitable<void> run_together(std::vector<asio::awaitable<void>> jobs) {
  if (jobs.empty()) co_return;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(jobs.size());
  for (auto& j : jobs) ops.push_back(asio::co_spawn(ex, std::move(j), asio::deferred));
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                             .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

namespace {

// The prefix length of a contiguous mask, or nothing (unreadable, holes, 0.0.0.0).
std::optional<unsigned> prefix_of(const std::optional<std::string>& mask) {
  if (!mask) return std::nullopt;
  auto m = core::read_ipv4(*mask);
  if (!m) return std::nullopt;
  const std::uint32_t bits = m->to_uint();
  const std::uint32_t host = ~bits;
  if (bits == 0 || (host & (host + 1)) != 0) return std::nullopt;
  return static_cast<unsigned>(std::popcount(bits));
}

}  // namespace

SweepPlan plan_sweep(std::string_view local_ip, const std::optional<std::string>& subnet_mask, bool whole_subnet) {
  SweepPlan plan;
  auto local = core::read_ipv4(local_ip);
  if (!local) return plan;
  unsigned prefix = 24;
  if (whole_subnet) {
    if (auto p = prefix_of(subnet_mask)) {
      prefix = *p;
      if (prefix < kWidestSweptPrefix) {
        prefix = kWidestSweptPrefix;
        plan.narrowed = true;
      }
    }
  }
  const std::uint32_t net_mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  const std::uint32_t first = local->to_uint() & net_mask;
  const std::uint32_t last = first | ~net_mask;
  if (prefix >= 31) {
    for (std::uint64_t a = first; a <= last; ++a) plan.addresses.emplace_back(static_cast<std::uint32_t>(a));
    return plan;
  }
  plan.addresses.reserve(last - first - 1);
  for (std::uint32_t a = first + 1; a < last; ++a) plan.addresses.emplace_back(a);
  return plan;
}

std::vector<address_v4> sweep_addresses(std::string_view local_ip) {
  return plan_sweep(local_ip, std::nullopt, false).addresses;
}

asio::awaitable<std::optional<std::string>> get_mac_address(const std::string& ip) {
  co_return platform::neighbour_mac(ip);
}

asio::awaitable<std::vector<model::Device>> Scanner::discover_hosts(const model::NetworkInfo& info) const {
  std::vector<model::Device> devices;
  if (!info.local_ip || !info.gateway_ip) co_return devices;
  auto plan = plan_sweep(*info.local_ip, info.subnet_mask, options_.whole_subnet);
  if (plan.narrowed && !wide_subnet_told_.exchange(true))
    log::warn("scanner", "Subnet mask {} is wider than a /{}: sweeping only the /{} around {}", *info.subnet_mask,
              kWidestSweptPrefix, kWidestSweptPrefix, *info.local_ip);
  const auto addresses = std::move(plan.addresses);
  if (addresses.empty()) co_return devices;

  const LivenessRule rule = platform_liveness_rule(options_.neighbour_evidence);
  const Connector connect = tcp_connector();
  // This machine's own address is resolved without the table.
  const address_v4 own = *core::read_ipv4(*info.local_ip);
  const NeighbourSource system = system_neighbours();
  const NeighbourSource neighbours = [&](const address_v4& a) { return a == own || system(a); };
  auto live_at = [&](const address_v4& a) {
    return attempt_is_live(rule, tcp::endpoint(a, 80), attempt_limit, connect, neighbours);
  };

  std::vector<address_v4> live;
  if (options_.concurrency <= 1) {
    for (const auto& addr : addresses)
      if (co_await live_at(addr)) live.push_back(addr);
    for (const auto& addr : live)
      if (auto d = co_await probe_with(addr.to_string(), nullptr)) devices.push_back(std::move(*d));
    co_return devices;
  }

  // Concurrent form: the same addresses started in the same ascending order
  // through one gate, results kept in sweep order, so the devices come out as
  // the one-at-a-time scan gives them.
  AttemptGate gate(options_.concurrency, kAttemptSpacing);
  std::vector<char> answered(addresses.size(), 0);
  std::size_t next = 0;
  auto sweeper = [&]() -> asio::awaitable<void> {
    while (next < addresses.size()) {
      const std::size_t i = next++;
      co_await gate.acquire();
      GateSlot slot(gate);
      answered[i] = co_await live_at(addresses[i]);
    }
  };
  std::vector<asio::awaitable<void>> sweepers;
  for (unsigned w = 0; w < gate.in_flight(); ++w) sweepers.push_back(sweeper());
  co_await run_together(std::move(sweepers));
  for (std::size_t i = 0; i < addresses.size(); ++i)
    if (answered[i]) live.push_back(addresses[i]);

  std::vector<std::optional<model::Device>> probed(live.size());
  std::size_t next_host = 0;
  auto prober = [&]() -> asio::awaitable<void> {
    while (next_host < live.size()) {
      const std::size_t i = next_host++;
      probed[i] = co_await probe_with(live[i].to_string(), &gate);
    }
  };
  std::vector<asio::awaitable<void>> probers;
  for (unsigned w = 0; w < std::min(gate.in_flight(), kMaxHostsAtOnce); ++w) probers.push_back(prober());
  co_await run_together(std::move(probers));
  for (auto& d : probed)
    if (d) devices.push_back(std::move(*d));
  co_return devices;
}

asio::awaitable<std::optional<model::Device>> Scanner::probe_host(const std::string& ip) const {
  if (options_.concurrency <= 1) co_return co_await probe_with(ip, nullptr);
  AttemptGate gate(options_.concurrency, kAttemptSpacing);
  co_return co_await probe_with(ip, &gate);
}

asio::awaitable<std::optional<model::Device>> Scanner::probe_with(const std::string& ip, AttemptGate* gate) const {
  auto parsed = core::read_ipv4(ip);
  if (!parsed) co_return std::nullopt;
  const auto addr = *parsed;
  auto text = addr.to_string();

  auto mac = co_await get_mac_address(text);
  if (!mac) co_return std::nullopt;

  // The resolver blocks; it runs off the worker threads, and the probe waits.
  auto hostname = co_await core::spawn_blocking([addr] { return reverse_name(addr); });

  std::vector<std::uint16_t> open;
  if (!gate) {
    for (auto port : ports_)
      if (co_await accepts(tcp::endpoint(addr, port))) open.push_back(port);
  } else {
    std::vector<char> accepted(ports_.size(), 0);
    std::vector<asio::awaitable<void>> attempts;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      attempts.push_back([](AttemptGate& g, tcp::endpoint ep, char& out) -> asio::awaitable<void> {
        co_await g.acquire();
        GateSlot slot(g);
        out = co_await accepts(ep);
      }(*gate, tcp::endpoint(addr, ports_[i]), accepted[i]));
    }
    co_await run_together(std::move(attempts));
    for (std::size_t i = 0; i < ports_.size(); ++i)
      if (accepted[i]) open.push_back(ports_[i]);
  }

  auto fp = co_await fingerprint::fingerprint_device(hostname, *mac, open, vendors_, addr);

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
