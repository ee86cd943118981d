// The JSON form of a scan's outcome.
#include "scanner/scanner.hpp"

namespace tarvo::scanner {

core::Json to_json(const ScanResult& r) {
  core::Json j = core::Json::object();
  j["devices"] = core::Json::array();
  for (const auto& d : r.devices) j["devices"].push_back(db::to_json(d));
  j["durationMs"] = r.duration_ms;
  j["timestamp"] = r.timestamp;
  return j;
}

}  // namespace tarvo::scanner
