// The application settings: one stored JSON document the desktop interface keeps here.
#pragma once
#include <cstdint>
#include <string>

#include "core/json_record.hpp"

namespace tarvo::model {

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
NotificationSettings read_json(const core::Json& j, NotificationSettings*);
Settings read_json(const core::Json& j, Settings*);
core::Json to_json(const Settings& s);

}  // namespace tarvo::model
