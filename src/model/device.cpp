// Device record: the words accepted for a stored type.
#include "model/device.hpp"

#include <array>

#include "core/text.hpp"
#include "core/time_text.hpp"

namespace tarvo::model {
namespace {

// Words accepted for stored type text, compared whole after lower-casing.
struct TypeWord {
  std::string_view word;
  DeviceType type;
};
constexpr std::array<TypeWord, 31> kTypeWords{{
    {"phone", DeviceType::phone},       {"mobile", DeviceType::phone},
    {"iphone", DeviceType::phone},      {"android", DeviceType::phone},
    {"computer", DeviceType::computer}, {"laptop", DeviceType::computer},
    {"desktop", DeviceType::computer},  {"pc", DeviceType::computer},
    {"mac", DeviceType::computer},      {"tablet", DeviceType::tablet},
    {"ipad", DeviceType::tablet},       {"tv", DeviceType::tv},
    {"television", DeviceType::tv},     {"smart tv", DeviceType::tv},
    {"router", DeviceType::router},     {"gateway", DeviceType::router},
    {"access point", DeviceType::router}, {"ap", DeviceType::router},
    {"printer", DeviceType::printer},   {"camera", DeviceType::camera},
    {"ip camera", DeviceType::camera},  {"webcam", DeviceType::camera},
    {"console", DeviceType::console},   {"playstation", DeviceType::console},
    {"xbox", DeviceType::console},      {"nintendo", DeviceType::console},
    {"iot", DeviceType::iot},           {"smart home", DeviceType::iot},
    {"alexa", DeviceType::iot},         {"google home", DeviceType::iot},
    {"unknown", DeviceType::unknown},
}};

}  // namespace

DeviceType parse_device_type(std::string_view text) {
  const std::string lower = core::to_lower_ascii(text);
  for (const auto& e : kTypeWords)
    if (e.word == lower) return e.type;
  return DeviceType::unknown;
}

Device heard_device(std::string_view listener, const std::string& ip, const std::optional<std::string>& mac) {
  Device out;
  out.id = mac ? device_id_from_mac(*mac) : std::string(listener) + "-" + ip;
  out.ip = ip;
  out.mac = mac.value_or("");
  out.is_online = true;
  out.is_new = true;
  out.is_blocked = false;
  out.first_seen = core::now_text();
  out.last_seen = out.first_seen;
  return out;
}

}  // namespace tarvo::model
