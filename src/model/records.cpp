// JSON forms of the records filled from the event, alert, label, speed-test and
// vulnerability tables.
#include "model/records.hpp"

namespace tarvo::model {

core::Json to_json(const DeviceEvent& e) {
  core::Json j = core::Json::object();
  j["id"] = e.id;
  j["deviceId"] = e.device_id;
  j["eventType"] = e.event_type;
  j["details"] = core::nullable(e.details);
  j["timestamp"] = e.timestamp;
  return j;
}

core::Json to_json(const Alert& a) {
  core::Json j = core::Json::object();
  j["id"] = a.id;
  j["alertType"] = a.alert_type;
  j["title"] = a.title;
  j["message"] = a.message;
  j["deviceId"] = core::nullable(a.device_id);
  j["severity"] = a.severity;
  j["isRead"] = a.is_read;
  j["timestamp"] = a.timestamp;
  return j;
}

core::Json to_json(const DeviceCustomName& n) {
  core::Json j = core::Json::object();
  j["deviceId"] = n.device_id;
  j["customName"] = n.custom_name;
  j["icon"] = core::nullable(n.icon);
  j["notes"] = core::nullable(n.notes);
  j["updatedAt"] = n.updated_at;
  return j;
}

core::Json to_json(const SpeedTestResult& s) {
  core::Json j = core::Json::object();
  j["download"] = s.download;
  j["upload"] = s.upload;
  j["ping"] = s.ping;
  j["jitter"] = s.jitter;
  j["server"] = s.server;
  j["timestamp"] = s.timestamp;
  return j;
}

core::Json to_json(const Vulnerability& v) {
  core::Json j = core::Json::object();
  j["id"] = v.id;
  j["deviceId"] = v.device_id;
  j["cveId"] = core::nullable(v.cve_id);
  j["severity"] = v.severity;
  j["title"] = v.title;
  j["description"] = v.description;
  j["recommendation"] = v.recommendation;
  j["detectedAt"] = v.detected_at;
  j["isResolved"] = v.is_resolved;
  return j;
}

}  // namespace tarvo::model
