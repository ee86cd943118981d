// Application settings: one stored JSON document the desktop interface keeps here.
#include "main/handlers/handlers.hpp"

namespace tarvo::app {
namespace {

struct NotificationSettings {
  bool new_device = false;
  bool device_offline = false;
  bool security_alerts = false;
};

struct Settings {
  bool auto_scan = true;
  std::uint32_t scan_interval = 30;
  NotificationSettings notifications;
  std::string theme = "dark";
  bool start_on_boot = false;
  bool minimize_to_tray = true;
};

// Every member is required, in the body and in the stored document alike.
NotificationSettings read_json(const core::Json& j, NotificationSettings*) {
  core::ObjectReader r(j);
  NotificationSettings n;
  n.new_device = r.req<bool>("newDevice");
  n.device_offline = r.req<bool>("deviceOffline");
  n.security_alerts = r.req<bool>("securityAlerts");
  return n;
}

Settings read_json(const core::Json& j, Settings*) {
  core::ObjectReader r(j);
  Settings s;
  s.auto_scan = r.req<bool>("autoScan");
  s.scan_interval = r.req<std::uint32_t>("scanInterval");
  s.notifications = r.req<NotificationSettings>("notifications");
  s.theme = r.req<std::string>("theme");
  s.start_on_boot = r.req<bool>("startOnBoot");
  s.minimize_to_tray = r.req<bool>("minimizeToTray");
  return s;
}

core::Json to_json(const Settings& s) {
  core::Json n = core::Json::object();
  n["newDevice"] = s.notifications.new_device;
  n["deviceOffline"] = s.notifications.device_offline;
  n["securityAlerts"] = s.notifications.security_alerts;
  core::Json j = core::Json::object();
  j["autoScan"] = s.auto_scan;
  j["scanInterval"] = s.scan_interval;
  j["notifications"] = std::move(n);
  j["theme"] = s.theme;
  j["startOnBoot"] = s.start_on_boot;
  j["minimizeToTray"] = s.minimize_to_tray;
  return j;
}

}  // namespace

Reply get_settings(AppState& s, Request&) {
  // No row, a failed read or a document that does not decode: the defaults,
  // and the stored text is left as it is.
  Settings out;
  if (auto text = s.db->get_settings())
    if (auto stored = core::parse_record<Settings>(*text)) out = std::move(*stored);
  co_return http::json_response(to_json(out));
}

Reply post_settings(AppState& s, Request& req) {
  auto body = http::body_record<Settings>(req);
  if (!body) co_return std::move(body.error());
  auto text = core::dump_json(to_json(*body));
  if (!text) co_return http::status_only(500);
  if (!s.db->save_settings(*text)) co_return http::status_only(500);
  http::Response r;
  r.status = 200;
  r.content_type = "application/json";
  r.body = std::move(*text);  // the answer is the stored text itself
  co_return r;
}

}  // namespace tarvo::app
