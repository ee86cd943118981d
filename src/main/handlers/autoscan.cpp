// Auto-scan: status, enable, disable and scan-now; every route answers the status.
#include "autoscan/manager.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "main/handlers/handlers.hpp"

namespace tarvo::app {

namespace {
Response status_reply(const model::AutoScanStatus& s) { return http::json_response(model::to_json(s)); }
}  // namespace

Reply get_autoscan_status(AppState& state, Request&) {
  if (!state.auto_scan) co_return http::status_only(500);
  co_return status_reply(state.auto_scan->get_auto_scan_status());
}

Reply post_autoscan_enable(AppState& state, Request& req) {
  auto body = http::body_record<model::EnableAutoScanRequest>(req);
  if (!body) co_return std::move(body.error());
  if (!state.auto_scan) co_return http::status_only(500);
  state.auto_scan->enable_auto_scan(body->interval_minutes);
  co_return status_reply(state.auto_scan->get_auto_scan_status());
}

Reply post_autoscan_disable(AppState& state, Request&) {
  if (!state.auto_scan) co_return http::status_only(500);
  state.auto_scan->disable_auto_scan();
  co_return status_reply(state.auto_scan->get_auto_scan_status());
}

Reply post_autoscan_scan_now(AppState& state, Request&) {
  if (!state.auto_scan) co_return http::status_only(500);
  // The manager runs the cycle as its own task; a client that hangs up only loses the answer.
  auto status = co_await state.auto_scan->scan_now();
  co_return status_reply(status);
}

}  // namespace tarvo::app
