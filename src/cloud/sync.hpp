// Device upload: find or create the cloud network of the local network, then send
// every stored device to it.
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/client.hpp"
#include "model/device.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::cloud {

inline constexpr std::string_view default_network_name = "Home Network";

// The cloud's description of the local network; named after the SSID when known.
model::CreateNetwork describe_network(const model::NetworkInfo& info);
model::SyncDevice to_sync_device(const model::Device& d);
// The first listed network, in the cloud's order, whose bssid equals the local one.
std::optional<model::Network> find_network_by_bssid(const std::vector<model::Network>& networks,
                                             const std::optional<std::string>& bssid);

struct SyncFailure {
  enum class Step { Network, Upload };
  Step step = Step::Network;
  CloudError error;
};

// One upload. `read_devices` is asked only once the network is known.
core::awaitable<std::expected<model::SyncResponse, SyncFailure>> sync_inventory(
    CloudClient& cloud, const model::NetworkInfo& info, std::function<std::vector<model::Device>()> read_devices);

}  // namespace tarvo::cloud
