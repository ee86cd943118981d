// The device record shared by discovery, storage and the API.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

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

enum class DeviceType { phone, computer, tablet, tv, router, iot, printer, camera, console, unknown };

std::string_view device_type_text(DeviceType t);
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
};

core::Json to_json(const Device& d);
// Appends the same compact JSON text that dumping to_json(d) gives, without building
// the document (the device list is the largest answer). False when a text is not
// valid UTF-8, as the dump would fail; `out` is then left partly written.
bool write_json(std::string& out, const Device& d);
// Strict reader of the JSON form (the cloud and tests read devices back).
Device read_json(const core::Json& j, Device*);

}  // namespace tarvo::model
