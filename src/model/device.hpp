// The device record shared by discovery, storage and the API.
#pragma once
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.hpp"

namespace tarvo::model {

// The one identity of a device whose MAC is known, whichever channel heard it
// (sweep, mDNS, SSDP): the MAC with every ':' removed, lower-cased (a '-' stays).
inline std::string device_id_from_mac(std::string_view mac) {
  std::string id;
  id.reserve(mac.size());
  for (char c : mac) {
    if (c == ':') continue;
    id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return id;
}

// The enumerators are the API's and the store's type words.
BOOST_DEFINE_ENUM_CLASS(DeviceType, phone, computer, tablet, tv, router, iot, printer, camera, console, unknown)

inline std::string_view device_type_text(DeviceType t) { return core::enum_word(t); }
// Lower-cases the text and compares it whole with the accepted words; else unknown.
DeviceType parse_device_type(std::string_view text);

struct Device {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> hostname;
  std::string ip;
  std::string mac;
  std::optional<std::string> vendor;
  DeviceType device_type = DeviceType::unknown;
  bool is_online = true;
  bool is_blocked = false;
  bool is_new = true;
  std::string first_seen;
  std::string last_seen;
  std::vector<std::uint16_t> open_ports;
  // The model the device announces of itself (an mDNS TXT record, a UPnP
  // description); last in the record so older clients read what they knew.
  std::optional<std::string> model = std::nullopt;
};
BOOST_DESCRIBE_STRUCT(Device, (),
                      (id, name, hostname, ip, mac, vendor, device_type, is_online, is_blocked, is_new, first_seen,
                       last_seen, open_ports, model))
constexpr core::JsonRules json_rules(const Device*) { return kApiNames; }

// A device a listener heard just now at `ip`, online and new: with a MAC its id
// is derived from it the way the sweep derives its ids, so one device keeps one
// id whoever heard it; without, it is `<listener>-<ip>`. The listener fills in
// what it learnt (name, vendor, type).
Device heard_device(std::string_view listener, const std::string& ip, const std::optional<std::string>& mac);

}  // namespace tarvo::model
