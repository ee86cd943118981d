// What the service itself runs with, for the dashboard's Settings page: the
// discovery options of its command line, which no other route tells.
#include "autoscan/manager.hpp"
#include "main/handlers/handlers.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::app {

Reply get_dashboard_service(AppState& s, Request&) {
  const auto& o = s.scanner->options();
  core::Json d = core::Json::object();
  d["silentHosts"] = o.neighbour_evidence;
  d["scanConcurrency"] = o.concurrency;
  d["departureMisses"] = s.auto_scan->departure_misses();
  d["wholeSubnet"] = o.whole_subnet;
  core::Json j = core::Json::object();
  j["discovery"] = std::move(d);
  co_return http::json_response(j);
}

}  // namespace tarvo::app
