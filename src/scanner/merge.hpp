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

  std::vector<model::Device> devices_;
  std::unordered_map<std::string, size_t> index_;
};

// The three sources with their MACs, merged in that order.
struct MergeInput {
  std::vector<model::Device> swept;
  std::vector<std::pair<mdns::MdnsDevice, std::optional<std::string>>> mdns;
  std::vector<std::pair<ssdp::SsdpDevice, std::optional<std::string>>> ssdp;
};
DeviceMerge merge_sources(MergeInput in);

}  // namespace tarvo::scanner
