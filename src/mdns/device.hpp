// What mDNS discovery found per address, and how it becomes a Device.
#pragma once
#include <boost/asio/ip/address_v4.hpp>

#include <optional>
#include <string>
#include <vector>

#include "model/device.hpp"
#include "mdns/reply.hpp"

namespace tarvo::mdns {

struct MdnsService {
  std::string service_type;  // one of the queried types, with ".local"
};

struct MdnsDevice {
  boost::asio::ip::address_v4 ip;
  std::string name;  // host name, or the dotted address when none was heard
  std::vector<MdnsService> services;
  // What the services say of the device (see ReplyFacts), the first heard of each.
  std::optional<std::string> instance_name = std::nullopt;
  std::optional<std::string> txt_name = std::nullopt;
  std::optional<std::string> model = std::nullopt;
};

// The name a person gave the device, when its services state one: a TXT name,
// else the first instance name.
std::optional<std::string> friendly_name(const MdnsDevice& d);

// Folds one reply from `source` into the list: a new address becomes a device
// named by the reply; a known one gains the types it did not list yet and
// keeps its first name. A reply naming no queried type changes nothing.
void add_reply(std::vector<MdnsDevice>& devices, const boost::asio::ip::address_v4& source, const ReplyFacts& reply);

model::DeviceType mdns_device_type(const MdnsDevice& d);
std::optional<std::string> mdns_vendor(const MdnsDevice& d);

// The Device for the merge, its id and times as model::heard_device gives them.
// With `friendly` the device is named by its friendly name where it has one
// (the host name stays its host name) and carries its model.
model::Device to_device(const MdnsDevice& d, const std::optional<std::string>& mac, bool friendly = false);

}  // namespace tarvo::mdns
