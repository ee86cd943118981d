// Records filled from the event, alert, label, measurement and security tables.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace tarvo::model {

struct DeviceEvent {
  std::int64_t id = 0;
  std::string device_id;
  std::string event_type;
  std::optional<std::string> details;
  std::string timestamp;
};

struct Alert {
  std::int64_t id = 0;
  std::string alert_type;
  std::string title;
  std::string message;
  std::optional<std::string> device_id;
  std::string severity;
  bool is_read = false;
  std::string timestamp;
};

struct DeviceCustomName {
  std::string device_id;
  std::string custom_name;
  std::optional<std::string> icon;
  std::optional<std::string> notes;
  std::string updated_at;
};

struct SpeedTestResult {
  double download = 0;
  double upload = 0;
  double ping = 0;
  double jitter = 0;
  std::string server;
  std::string timestamp;
};

struct Vulnerability {
  std::string id;
  std::string device_id;
  std::optional<std::string> cve_id;
  std::string severity;  // critical, high, medium, low or info
  std::string title;
  std::string description;
  std::string recommendation;
  std::string detected_at;
  bool is_resolved = false;
};

// The stored form of a security score; `checks` is the JSON text of its checks.
struct StoredSecurityScore {
  std::uint8_t score = 0;
  std::string grade;
  std::string checks;
};

core::Json to_json(const DeviceEvent& e);
core::Json to_json(const Alert& a);
core::Json to_json(const DeviceCustomName& n);
core::Json to_json(const SpeedTestResult& s);
core::Json to_json(const Vulnerability& v);

}  // namespace tarvo::model
