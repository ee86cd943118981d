// The merge of one scan: the sweep, then mDNS, then SSDP, keyed by IP text.
//
// The sweep's record wins; a later source only fills what is absent and types
// a device the earlier ones left "unknown". Pure: MACs are looked up before.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/device.hpp"
#include "mdns/device.hpp"
#include "ssdp/device.hpp"

namespace tarvo::scanner {

class DeviceMerge {
 public:
  // With `friendly_names` a name a person gave the device (an mDNS instance or
  // TXT name, a UPnP friendlyName) replaces a name that is only its host name or
  // address, and the model the device states is kept.
  explicit DeviceMerge(bool friendly_names = false) : friendly_(friendly_names) {}
  void add_swept(model::Device d);
  void add_mdns(const mdns::MdnsDevice& d, const std::optional<std::string>& mac);
  void add_ssdp(const ssdp::SsdpDevice& d, const std::optional<std::string>& mac);
  // The probed gateway, typed router; only when nothing sits under `key` yet.
  void add_gateway(const std::string& key, model::Device d);

  bool has(const std::string& ip) const { return index_.contains(ip); }
  // In first-insertion order.
  std::vector<model::Device> take();

 private:
  model::Device* find(const std::string& ip);
  void insert(const std::string& key, model::Device d);
  // Inserts a listener's device where its address is new (null then); else gives
  // the device there its type when it had none, and returns it for the rest.
  model::Device* join_heard(model::Device heard);

  // Sets `name` over a name that says no more than the host name, the address
  // or `generic` (what the channel would name the device otherwise).
  void offer_name(model::Device& d, const std::optional<std::string>& name,
                  const std::optional<std::string>& generic) const;

  bool friendly_ = false;
  std::vector<model::Device> devices_;
  std::unordered_map<std::string, size_t> index_;
};

// The three sources with their MACs, merged in that order.
struct MergeInput {
  std::vector<model::Device> swept;
  std::vector<std::pair<mdns::MdnsDevice, std::optional<std::string>>> mdns;
  std::vector<std::pair<ssdp::SsdpDevice, std::optional<std::string>>> ssdp;
};
DeviceMerge merge_sources(MergeInput in, bool friendly_names = false);

}  // namespace tarvo::scanner
