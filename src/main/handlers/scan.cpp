// POST /api/scan and GET /api/scan/status: one manual scan at a time.
#include "db/database.hpp"
#include "http/response.hpp"
#include "main/handlers/handlers.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::app {
namespace {

// Clears the flag however the scan ends (a client that hangs up does not stop
// the handler, but an exception would).
class ScanningGuard {
 public:
  explicit ScanningGuard(core::SharedFlag& f) : flag_(f) {}
  ~ScanningGuard() { flag_.set(false); }
  ScanningGuard(const ScanningGuard&) = delete;
  ScanningGuard& operator=(const ScanningGuard&) = delete;

 private:
  core::SharedFlag& flag_;
};

}  // namespace

Reply post_scan(AppState& state, Request&) {
  if (!state.is_scanning.test_and_set()) co_return http::status_only(409);
  ScanningGuard guard(state.is_scanning);
  // Keep the components alive for the whole scan, whatever else happens.
  auto scanner = state.scanner;
  auto db = state.db;
  model::ScanResult result = co_await scanner->scan_network();
  for (const auto& d : result.devices) (void)db->upsert_device(d);  // a failed save does not stop the rest
  co_return http::json_response(model::to_json(result));
}

Reply get_scan_status(AppState& state, Request&) {
  bool scanning = state.is_scanning.get();
  core::Json j = core::Json::object();
  j["isScanning"] = scanning;
  j["progress"] = scanning ? 50u : 100u;
  j["phase"] = scanning ? "scanning" : "idle";
  co_return http::json_response(j);
}

}  // namespace tarvo::app
