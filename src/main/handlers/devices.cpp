// Device API: the inventory list, one device, blocking, user labels and a device's events.
#include "main/handlers/handlers.hpp"

#include <boost/describe/class.hpp>

#include "core/async.hpp"
#include "core/json_described.hpp"
#include "model/device.hpp"

namespace tarvo::app {
namespace {

struct BlockRequest {
  bool blocked = false;
};
BOOST_DESCRIBE_STRUCT(BlockRequest, (), (blocked))

struct SetCustomNameRequest {
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(SetCustomNameRequest, (), (name, icon, notes))
using core::read_json;

// The events route always answers at most this many, newest first.
constexpr std::int64_t kDeviceEventsLimit = 100;

}  // namespace

namespace {

// The whole list as the document would dump it, written straight into the body.
http::Response device_list_response(db::Database& store) {
  // A store failure answers an empty list.
  auto all = store.get_all_devices();
  std::string body;
  // Room for a typical record each, so the text is not moved as it grows.
  body.reserve(64 + (all ? all->size() : 0) * 512);
  body = "{\"devices\":[";
  bool ok = true;
  if (all) {
    for (std::size_t i = 0; i < all->size() && ok; ++i) {
      if (i) body += ',';
      ok = model::append_json(body, (*all)[i]);
    }
  }
  body += "]}";
  if (ok) return http::Response{200, "application/json", std::move(body), {}};
  // A text the writer refuses: the document path gives its failure answer.
  core::Json devices = core::Json::array();
  for (const auto& d : *all) devices.push_back(model::to_json(d));
  core::Json j = core::Json::object();
  j["devices"] = std::move(devices);
  return http::json_response(j);
}

}  // namespace

Reply get_devices(AppState& s, Request&) {
  // The largest answer: read and written on the store pool, so the connection's
  // worker thread keeps serving others meanwhile. Only a plain pointer is captured
  // (the state outlives every request).
  db::Database* store = s.db.get();
  auto job = [store] { return device_list_response(*store); };
  auto res = co_await core::spawn_store(job);
  co_return res;
}

Reply get_device(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  auto d = s.db->get_device(*id);
  if (!d) co_return http::status_only(404);
  co_return http::json_response(model::to_json(*d));
}

Reply post_device_block(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  auto body = http::body_record<BlockRequest>(req);
  if (!body) co_return std::move(body.error());
  if (!s.db->set_device_blocked(body->blocked, *id)) co_return http::status_only(500);
  auto d = s.db->get_device(*id);
  if (!d) co_return http::status_only(404);
  co_return http::json_response(model::to_json(*d));
}

Reply get_device_events(AppState& s, Request& req) {
  auto id = http::path_text(req);
  if (!id) co_return std::move(id.error());
  core::Json events = core::Json::array();
  if (auto rows = s.db->get_device_events(*id, kDeviceEventsLimit))
    for (const auto& e : *rows) events.push_back(model::to_json(e));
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
  co_return http::json_response(model::to_json(*n));
}

}  // namespace tarvo::app
