// Device record: type words, JSON form and its strict reader.
#include "model/device.hpp"

#include <array>
#include <utility>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace tarvo::model {
namespace {

struct TypeText {
  DeviceType type;
  std::string_view text;
};
constexpr std::array<TypeText, 10> kTypeTexts{{
    {DeviceType::phone, "phone"},
    {DeviceType::computer, "computer"},
    {DeviceType::tablet, "tablet"},
    {DeviceType::tv, "tv"},
    {DeviceType::router, "router"},
    {DeviceType::iot, "iot"},
    {DeviceType::printer, "printer"},
    {DeviceType::camera, "camera"},
    {DeviceType::console, "console"},
    {DeviceType::unknown, "unknown"},
}};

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

std::string_view device_type_text(DeviceType t) {
  for (const auto& e : kTypeTexts)
    if (e.type == t) return e.text;
  return "unknown";
}

DeviceType parse_device_type(std::string_view text) {
  const std::string lower = core::to_lower_ascii(text);
  for (const auto& e : kTypeWords)
    if (e.word == lower) return e.type;
  return DeviceType::unknown;
}

core::Json to_json(const Device& d) {
  core::Json ports = core::Json::array();
  for (auto p : d.open_ports) ports.push_back(p);
  core::Json j = core::Json::object();
  j["id"] = d.id;
  j["name"] = core::nullable(d.name);
  j["hostname"] = core::nullable(d.hostname);
  j["ip"] = d.ip;
  j["mac"] = d.mac;
  j["vendor"] = core::nullable(d.vendor);
  j["deviceType"] = std::string(device_type_text(d.device_type));
  j["isOnline"] = d.is_online;
  j["isBlocked"] = d.is_blocked;
  j["isNew"] = d.is_new;
  j["firstSeen"] = d.first_seen;
  j["lastSeen"] = d.last_seen;
  j["openPorts"] = std::move(ports);
  return j;
}

bool write_json(std::string& out, const Device& d) {
  using namespace core;
  bool ok = true;
  out += "{\"id\":";
  ok &= append_json_string(out, d.id);
  out += ",\"name\":";
  ok &= append_json_nullable(out, d.name);
  out += ",\"hostname\":";
  ok &= append_json_nullable(out, d.hostname);
  out += ",\"ip\":";
  ok &= append_json_string(out, d.ip);
  out += ",\"mac\":";
  ok &= append_json_string(out, d.mac);
  out += ",\"vendor\":";
  ok &= append_json_nullable(out, d.vendor);
  out += ",\"deviceType\":\"";
  out += device_type_text(d.device_type);
  out += "\",\"isOnline\":";
  append_json_bool(out, d.is_online);
  out += ",\"isBlocked\":";
  append_json_bool(out, d.is_blocked);
  out += ",\"isNew\":";
  append_json_bool(out, d.is_new);
  out += ",\"firstSeen\":";
  ok &= append_json_string(out, d.first_seen);
  out += ",\"lastSeen\":";
  ok &= append_json_string(out, d.last_seen);
  out += ",\"openPorts\":[";
  for (size_t i = 0; i < d.open_ports.size(); ++i) {
    if (i) out += ',';
    append_json_number(out, d.open_ports[i]);
  }
  out += "]}";
  return ok;
}

Device read_json(const core::Json& j, Device*) {
  core::ObjectReader r(j);
  Device d;
  d.id = r.req<std::string>("id");
  d.name = r.req<std::optional<std::string>>("name");
  d.hostname = r.req<std::optional<std::string>>("hostname");
  d.ip = r.req<std::string>("ip");
  d.mac = r.req<std::string>("mac");
  d.vendor = r.req<std::optional<std::string>>("vendor");
  // The JSON form carries exactly one of the ten type texts.
  const auto type = r.req<std::string>("deviceType");
  bool known = false;
  for (const auto& e : kTypeTexts)
    if (e.text == type) {
      d.device_type = e.type;
      known = true;
    }
  if (!known)
    core::detail::fail("unknown variant `" + type + "`, expected one of `phone`, `computer`, `tablet`, `tv`, "
                       "`router`, `iot`, `printer`, `camera`, `console`, `unknown` at `deviceType`");
  d.is_online = r.req<bool>("isOnline");
  d.is_blocked = r.req<bool>("isBlocked");
  d.is_new = r.req<bool>("isNew");
  d.first_seen = r.req<std::string>("firstSeen");
  d.last_seen = r.req<std::string>("lastSeen");
  d.open_ports = r.req<std::vector<std::uint16_t>>("openPorts");
  return d;
}

}  // namespace tarvo::model
