// The dashboard's own read-only route: every device with its user label and
// whether the latest scan saw it, in one answer (the pages would otherwise ask
// once per device).
#include <unordered_map>

#include "core/async.hpp"
#include "core/json_described.hpp"
#include "main/handlers/handlers.hpp"
#include "model/device.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::app {
namespace {

http::Response dashboard_devices_response(db::Database& store, const scanner::LatestScan& latest) {
  // Store failures read as nothing stored, as on the plain device list.
  auto devices = store.get_all_devices();
  auto names = store.get_all_custom_names();
  auto seen = latest.get();
  std::unordered_map<std::string, const model::DeviceCustomName*> name_of;
  if (names)
    for (const auto& n : *names) name_of.emplace(n.device_id, &n);

  std::string body;
  body.reserve(64 + (devices ? devices->size() : 0) * 640);
  body = "{\"devices\":[";
  bool ok = true;
  if (devices) {
    for (std::size_t i = 0; i < devices->size() && ok; ++i) {
      const auto& d = (*devices)[i];
      body += i ? ",{\"device\":" : "{\"device\":";
      ok = model::append_json(body, d);
      body += ",\"customName\":";
      auto n = name_of.find(d.id);
      if (n == name_of.end()) body += "null";
      else ok = ok && model::append_json(body, *n->second);
      body += ",\"seenByLatestScan\":";
      body += seen.ids->contains(d.id) ? "true}" : "false}";
    }
  }
  body += "],\"latestScan\":";
  if (!seen.time) {
    body += "null";
  } else {
    auto t = core::dump_json(core::Json(*seen.time));
    ok = ok && t.has_value();
    if (t) body += *t;
  }
  body += '}';
  if (ok) return http::Response{200, "application/json", std::move(body), {}};
  // A text the writer refuses: the document path gives the encoder's failure answer.
  core::Json list = core::Json::array();
  for (const auto& d : devices ? *devices : std::vector<model::Device>{}) {
    core::Json e = core::Json::object();
    e["device"] = model::to_json(d);
    auto n = name_of.find(d.id);
    e["customName"] = n == name_of.end() ? core::Json(nullptr) : model::to_json(*n->second);
    e["seenByLatestScan"] = seen.ids->contains(d.id);
    list.push_back(std::move(e));
  }
  core::Json j = core::Json::object();
  j["devices"] = std::move(list);
  j["latestScan"] = seen.time ? core::Json(*seen.time) : core::Json(nullptr);
  return http::json_response(j);
}

}  // namespace

Reply get_dashboard_devices(AppState& s, Request&) {
  db::Database* store = s.db.get();
  const scanner::LatestScan* latest = &s.scanner->latest_scan();
  auto job = [store, latest] { return dashboard_devices_response(*store, *latest); };
  co_return co_await core::spawn_store(job);
}

}  // namespace tarvo::app
