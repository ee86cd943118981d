// Device API: the inventory list, one device, blocking, user labels and a device's events.
#include "main/handlers/handlers.hpp"

namespace tarvo::app {
namespace {

struct BlockRequest {
  bool blocked = false;
};
BlockRequest read_json(const core::Json& j, BlockRequest*) {
  core::ObjectReader r(j);
  return BlockRequest{r.req<bool>("blocked")};
}

struct SetCustomNameRequest {
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> notes;
};
SetCustomNameRequest read_json(const core::Json& j, SetCustomNameRequest*) {
  core::ObjectReader r(j);
  return SetCustomNameRequest{r.req<std::string>("name"), r.req<std::optional<std::string>>("icon"),
                              r.req<std::optional<std::string>>("notes")};
}

// The events route always answers at most this many, newest first.
constexpr std::int64_t kDeviceEventsLimit = 100;

}  // namespace

Reply get_devices(AppState& s, Request&) {
  core::Json devices = core::Json::array();
  // A store failure answers an empty list.
  if (auto all = s.db->get_all_devices())
    for (const auto& d : *all) devices.push_back(db::to_json(d));
  core::Json j = core::Json::object();
  j["devices"] = std::move(devices);
  co_return http::json_response(j);
}

Reply get_device(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  auto d = s.db->get_device(*id);
  if (!d) co_return http::status_only(404);
  co_return http::json_response(db::to_json(*d));
}

Reply post_device_block(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  auto body = http::body_record<BlockRequest>(req);
  if (!body) co_return std::move(body.error());
  if (!s.db->set_device_blocked(body->blocked, *id)) co_return http::status_only(500);
  auto d = s.db->get_device(*id);
  if (!d) co_return http::status_only(404);
  co_return http::json_response(db::to_json(*d));
}

Reply get_device_events(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  core::Json events = core::Json::array();
  if (auto rows = s.db->get_device_events(*id, kDeviceEventsLimit))
    for (const auto& e : *rows) events.push_back(db::to_json(e));
  co_return http::json_response(events);
}

Reply post_device_name(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  auto body = http::body_record<SetCustomNameRequest>(req);
  if (!body) co_return std::move(body.error());
  if (!s.db->set_custom_name(*id, body->name, body->icon, body->notes)) co_return http::status_only(500);
  // The label is saved; losing its history entry is not worth failing the request.
  (void)s.db->add_device_event(*id, "renamed", "Renamed to: " + body->name);
  auto n = s.db->get_custom_name(*id);
  if (!n) co_return http::status_only(404);
  co_return http::json_response(db::to_json(*n));
}

}  // namespace tarvo::app
