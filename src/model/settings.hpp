// The application settings: one stored JSON document the desktop interface keeps here.
// Every member is required, in the body and in the stored document alike.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>

#include "model/json.hpp"

namespace tarvo::model {

struct NotificationSettings {
  bool new_device = false;
  bool device_offline = false;
  bool security_alerts = false;
};
BOOST_DESCRIBE_STRUCT(NotificationSettings, (), (new_device, device_offline, security_alerts))
constexpr core::JsonRules json_rules(const NotificationSettings*) { return kApiNames; }

struct Settings {
  bool auto_scan = true;
  std::uint32_t scan_interval = 30;
  NotificationSettings notifications;
  std::string theme = "dark";
  bool start_on_boot = false;
  bool minimize_to_tray = true;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (auto_scan, scan_interval, notifications, theme, start_on_boot, minimize_to_tray))
constexpr core::JsonRules json_rules(const Settings*) { return kApiNames; }

}  // namespace tarvo::model
