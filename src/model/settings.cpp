#include "model/settings.hpp"

namespace tarvo::model {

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

}  // namespace tarvo::model
