#include "cloud/sync.hpp"

#include "core/time_text.hpp"

namespace tarvo::cloud {

model::CreateNetwork describe_network(const model::NetworkInfo& info) {
  return model::CreateNetwork{info.ssid.value_or(std::string(default_network_name)),
                       info.ssid,
                       info.bssid,
                       info.gateway_ip,
                       info.subnet_mask,
                       std::nullopt};
}

model::SyncDevice to_sync_device(const model::Device& d) {
  return model::SyncDevice{d.id,
                    d.mac,
                    d.ip,
                    d.hostname,
                    d.vendor,
                    std::string(model::device_type_text(d.device_type)),
                    d.is_online,
                    d.first_seen,
                    d.last_seen};
}

std::optional<model::Network> find_network_by_bssid(const std::vector<model::Network>& networks,
                                             const std::optional<std::string>& bssid) {
  if (!bssid) return std::nullopt;
  for (const auto& n : networks)
    if (n.bssid && *n.bssid == *bssid) return n;
  return std::nullopt;
}

namespace {

core::awaitable<CloudResult<model::Network>> find_or_create_network(CloudClient& cloud, const model::NetworkInfo& info) {
  auto token = co_await cloud.get_valid_token();
  if (!token) co_return std::unexpected(token.error());
  auto listed = co_await cloud.list_networks(*token);
  if (!listed) co_return std::unexpected(listed.error());
  if (auto found = find_network_by_bssid(listed->networks, info.bssid)) co_return *found;
  model::CreateNetwork local = describe_network(info);
  auto created = co_await cloud.create_network(*token, std::move(local));
  co_return created;
}

}  // namespace

core::awaitable<std::expected<model::SyncResponse, SyncFailure>> sync_inventory(
    CloudClient& cloud, const model::NetworkInfo& info, std::function<std::vector<model::Device>()> read_devices) {
  auto network = co_await find_or_create_network(cloud, info);
  if (!network) co_return std::unexpected(SyncFailure{SyncFailure::Step::Network, network.error()});

  model::SyncRequest req;
  for (const auto& d : read_devices()) req.devices.push_back(to_sync_device(d));
  req.last_scan = core::now_text();

  auto token = co_await cloud.get_valid_token();
  if (!token) co_return std::unexpected(SyncFailure{SyncFailure::Step::Upload, token.error()});
  auto synced = co_await cloud.upload_devices(*token, network->id, std::move(req));
  if (!synced) co_return std::unexpected(SyncFailure{SyncFailure::Step::Upload, synced.error()});
  co_return *synced;
}

}  // namespace tarvo::cloud
