// Records filled from the event, alert, label, measurement and security tables.
#pragma once
#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "model/json.hpp"

namespace tarvo::model {

struct DeviceEvent {
  std::int64_t id = 0;
  std::string device_id;
  std::string event_type;
  std::optional<std::string> details;
  std::string timestamp;
};
BOOST_DESCRIBE_STRUCT(DeviceEvent, (), (id, device_id, event_type, details, timestamp))
constexpr core::JsonRules json_rules(const DeviceEvent*) { return kApiNames; }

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
BOOST_DESCRIBE_STRUCT(Alert, (), (id, alert_type, title, message, device_id, severity, is_read, timestamp))
constexpr core::JsonRules json_rules(const Alert*) { return kApiNames; }

struct DeviceCustomName {
  std::string device_id;
  std::string custom_name;
  std::optional<std::string> icon;
  std::optional<std::string> notes;
  std::string updated_at;
};
BOOST_DESCRIBE_STRUCT(DeviceCustomName, (), (device_id, custom_name, icon, notes, updated_at))
constexpr core::JsonRules json_rules(const DeviceCustomName*) { return kApiNames; }

struct SpeedTestResult {
  double download = 0;
  double upload = 0;
  double ping = 0;
  double jitter = 0;
  std::string server;
  std::string timestamp;
};
BOOST_DESCRIBE_STRUCT(SpeedTestResult, (), (download, upload, ping, jitter, server, timestamp))
constexpr core::JsonRules json_rules(const SpeedTestResult*) { return kApiNames; }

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
BOOST_DESCRIBE_STRUCT(Vulnerability, (), (id, device_id, cve_id, severity, title, description, recommendation, detected_at, is_resolved))
constexpr core::JsonRules json_rules(const Vulnerability*) { return kApiNames; }

// The stored form of a security score; `checks` is the JSON text of its checks.
struct StoredSecurityScore {
  std::uint8_t score = 0;
  std::string grade;
  std::string checks;
};

}  // namespace tarvo::model
