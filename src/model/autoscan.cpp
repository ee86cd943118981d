// JSON forms of the auto-scan status and the enable request.
#include "model/autoscan.hpp"

namespace tarvo::model {

core::Json to_json(const AutoScanStatus& s) {
  core::Json j;
  j["enabled"] = s.enabled;
  j["intervalMinutes"] = s.interval_minutes;
  j["lastScan"] = core::nullable(s.last_scan);
  j["nextScan"] = core::nullable(s.next_scan);
  j["totalScans"] = s.total_scans;
  return j;
}

EnableAutoScanRequest read_json(const core::Json& j, EnableAutoScanRequest*) {
  core::ObjectReader o(j);
  EnableAutoScanRequest r;
  r.interval_minutes = o.opt<std::uint32_t>("intervalMinutes", 5);
  return r;
}

}  // namespace tarvo::model
