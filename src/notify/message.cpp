#include "notify/message.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_described.hpp"

namespace tarvo::notify {

Item item_from(const model::DeviceEvent& e) {
  return Item{Item::Source::event, e.id, e.event_type, e.timestamp, e.device_id, e.details.value_or("")};
}

Item item_from(const model::Alert& a) {
  return Item{Item::Source::alert, a.id, a.alert_type, a.timestamp, a.device_id, a.message};
}

std::string shown_name(const std::optional<model::Device>& device, const std::optional<std::string>& custom_name,
                       const std::optional<std::string>& device_id) {
  if (custom_name && !custom_name->empty()) return *custom_name;
  if (device) {
    if (device->name && !device->name->empty()) return *device->name;
    if (device->hostname && !device->hostname->empty()) return *device->hostname;
    return device->ip;
  }
  return device_id.value_or("unknown device");
}

core::Json message_json(const Item& item, const std::optional<model::Device>& device,
                        const std::optional<std::string>& custom_name) {
  core::Json j = core::Json::object();
  j["type"] = item.type;
  j["time"] = item.time;
  j["source"] = item.test ? "test" : item.source == Item::Source::event ? "event" : "alert";
  j["id"] = item.id;
  j["deviceId"] = core::nullable(item.device_id);
  j["customName"] = core::nullable(custom_name);
  j["text"] = item.text;
  if (device) {
    model::Device as_then = *device;
    as_then.is_online = item.type != "left";
    j["device"] = model::to_json(as_then);
  } else {
    j["device"] = nullptr;
  }
  if (item.test) j["test"] = true;
  return j;
}

Item test_item(std::string time) {
  Item i;
  i.source = Item::Source::event;
  i.type = "test";
  i.time = std::move(time);
  i.text = "A test message from tarvo-service";
  i.test = true;
  return i;
}

NtfyMessage ntfy_message(const Item& item, const std::optional<model::Device>& device,
                         const std::optional<std::string>& custom_name) {
  if (item.test) return {"Test message", item.text};
  const std::string name = shown_name(device, custom_name, item.device_id);
  const std::string ip = device ? device->ip : std::string("?");
  if (item.type == "new_device") return {"New device on the network", fmt::format("{} ({}) is new", name, ip)};
  if (item.type == "left") return {"Device left", fmt::format("{} ({}) went offline", name, ip)};
  return {"Device joined", fmt::format("{} ({}) is online", name, ip)};
}

std::string topic_word(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    out += keep ? c : '_';
  }
  return out.empty() ? std::string("_") : out;
}

std::string config_topic(const Topics& t, std::string_view device_id) {
  return t.discovery_prefix + "/device_tracker/tarvo_" + topic_word(device_id) + "/config";
}
std::string state_topic(const Topics& t, std::string_view device_id) {
  return t.base + "/device/" + topic_word(device_id) + "/state";
}
std::string availability_topic(const Topics& t) { return t.base + "/status"; }
std::string events_topic(const Topics& t) { return t.base + "/events"; }
std::string ha_status_topic(const Topics& t) { return t.discovery_prefix + "/status"; }

bool valid_prefix(std::string_view p) {
  if (p.empty() || p.size() > 200 || p.front() == '/' || p.back() == '/') return false;
  return std::none_of(p.begin(), p.end(), [](char c) { return c == '+' || c == '#' || c == '\0'; });
}

core::Json discovery_config(const Topics& t, const model::Device& device,
                            const std::optional<std::string>& custom_name) {
  const std::string word = topic_word(device.id);
  const std::string name = shown_name(device, custom_name, device.id);
  core::Json dev = core::Json::object();
  dev["identifiers"] = core::Json::array({"tarvo_" + word});
  if (!device.mac.empty()) dev["connections"] = core::Json::array({core::Json::array({"mac", device.mac})});
  if (device.vendor) dev["manufacturer"] = *device.vendor;
  if (device.model) dev["model"] = *device.model;
  dev["name"] = name;
  core::Json j = core::Json::object();
  j["unique_id"] = "tarvo_" + word;
  j["name"] = name;
  j["state_topic"] = state_topic(t, device.id);
  j["payload_home"] = "home";
  j["payload_not_home"] = "not_home";
  j["source_type"] = "router";
  j["availability_topic"] = availability_topic(t);
  j["payload_available"] = "online";
  j["payload_not_available"] = "offline";
  j["device"] = std::move(dev);
  return j;
}

std::optional<std::string> state_payload(std::string_view type) {
  if (type == "joined") return "home";
  if (type == "left") return "not_home";
  return std::nullopt;
}

std::chrono::milliseconds retry_delay(unsigned failures, std::chrono::milliseconds cap) {
  std::chrono::milliseconds d{1000};
  for (unsigned i = 1; i < failures && d < cap; ++i) d *= 2;
  return std::min(d, cap);
}

std::string cursor_key(std::string_view kind, std::string_view destination) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : destination) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return fmt::format("notify_cursor:{}:{:016x}", kind, h);
}

std::string cursor_text(const Cursor& c) {
  core::Json j = core::Json::object();
  j["eventId"] = c.event_id;
  j["alertId"] = c.alert_id;
  return j.dump();
}

std::optional<Cursor> parse_cursor(std::string_view text) {
  auto j = core::parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto e = j->find("eventId");
  auto a = j->find("alertId");
  if (e == j->end() || a == j->end() || !e->is_number_integer() || !a->is_number_integer()) return std::nullopt;
  Cursor c{e->get<std::int64_t>(), a->get<std::int64_t>()};
  if (c.event_id < 0 || c.alert_id < 0) return std::nullopt;
  return c;
}

Cursor advance(Cursor c, const Item& item) {
  if (item.source == Item::Source::event)
    c.event_id = std::max(c.event_id, item.id);
  else
    c.alert_id = std::max(c.alert_id, item.id);
  return c;
}

std::optional<Item> next_item(const std::optional<Item>& event, const std::optional<Item>& alert) {
  if (!event) return alert;
  if (!alert) return event;
  auto te = core::parse_time(event->time);
  auto ta = core::parse_time(alert->time);
  if (te && ta && te->utc < ta->utc) return event;
  return alert;
}

bool too_old(const Item& item, core::SysTime now, std::chrono::seconds max_age) {
  auto t = core::parse_time(item.time);
  return t && now - t->utc > max_age;
}

}  // namespace tarvo::notify
