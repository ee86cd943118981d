#include "scanner/merge.hpp"

#include "core/text.hpp"

namespace tarvo::scanner {

model::Device* DeviceMerge::find(const std::string& ip) {
  auto it = index_.find(ip);
  return it == index_.end() ? nullptr : &devices_[it->second];
}

void DeviceMerge::insert(const std::string& key, model::Device d) {
  if (auto* existing = find(key)) {
    *existing = std::move(d);
    return;
  }
  index_.emplace(key, devices_.size());
  devices_.push_back(std::move(d));
}

void DeviceMerge::offer_name(model::Device& d, const std::optional<std::string>& name,
                             const std::optional<std::string>& generic) const {
  if (!friendly_ || !name) return;
  bool plain = !d.name || *d.name == d.ip || d.name == generic;
  if (!plain && d.hostname) {
    // A host name, or its first label ("nas" of "nas.lan"), as a NetBIOS or
    // reverse name gives it, in any case.
    auto lower = core::to_lower_ascii(*d.name);
    auto host = core::to_lower_ascii(*d.hostname);
    plain = lower == host || lower == host.substr(0, host.find('.'));
  }
  if (plain) d.name = name;
}

void DeviceMerge::add_swept(model::Device d) {
  std::string key = d.ip;
  insert(key, std::move(d));
}

model::Device* DeviceMerge::join_heard(model::Device heard) {
  model::Device* d = find(heard.ip);
  if (!d) {
    std::string key = heard.ip;
    insert(key, std::move(heard));
    return nullptr;
  }
  if (heard.device_type != model::DeviceType::unknown && d->device_type == model::DeviceType::unknown)
    d->device_type = heard.device_type;
  return d;
}

void DeviceMerge::add_mdns(const mdns::MdnsDevice& m, const std::optional<std::string>& mac) {
  model::Device converted = mdns::to_device(m, mac, friendly_);
  std::optional<std::string> vendor = converted.vendor;
  std::optional<std::string> heard_model = converted.model;
  model::Device* d = join_heard(std::move(converted));
  if (!d) return;
  if (!d->hostname) d->hostname = m.name;
  if (!d->name) d->name = m.name;
  if (friendly_) offer_name(*d, mdns::friendly_name(m), m.name);
  if (!d->model) d->model = std::move(heard_model);
  if (!d->vendor) d->vendor = std::move(vendor);
}

void DeviceMerge::add_ssdp(const ssdp::SsdpDevice& s, const std::optional<std::string>& mac) {
  model::Device converted = ssdp::to_device(s, mac, friendly_);
  std::optional<std::string> vendor = friendly_ ? converted.vendor : s.vendor;
  std::optional<std::string> heard_model = converted.model;
  model::Device* d = join_heard(std::move(converted));
  if (!d) return;
  if (!d->name) d->name = s.name;
  if (friendly_ && s.description) offer_name(*d, s.description->friendly_name, s.name);
  if (!d->model) d->model = std::move(heard_model);
  if (!d->vendor) d->vendor = std::move(vendor);
}

void DeviceMerge::add_gateway(const std::string& key, model::Device d) {
  if (has(key)) return;
  d.device_type = model::DeviceType::router;
  insert(key, std::move(d));
}

std::vector<model::Device> DeviceMerge::take() {
  index_.clear();
  return std::move(devices_);
}

DeviceMerge merge_sources(MergeInput in, bool friendly_names) {
  DeviceMerge m(friendly_names);
  for (auto& d : in.swept) m.add_swept(std::move(d));
  for (const auto& [d, mac] : in.mdns) m.add_mdns(d, mac);
  for (const auto& [d, mac] : in.ssdp) m.add_ssdp(d, mac);
  return m;
}

}  // namespace tarvo::scanner
