// Diagnostics API: each request runs its own tool or connection; a tool is
// ended when its client hangs up.
#include "diagnostics/diagnostics.hpp"

#include "http/request.hpp"
#include "main/handlers/handlers.hpp"

namespace tarvo::app {

namespace {
diagnostics::StopSignal on_hang_up(const Request& req) {
  if (!req.watch) return {};
  return [w = req.watch]() { return w->disconnected(); };
}
}  // namespace

Reply post_ping(AppState&, Request& req) {
  auto body = http::body_record<model::PingRequest>(req);
  if (!body) co_return std::move(body.error());
  auto r = co_await diagnostics::ping(std::move(*body), on_hang_up(req));
  co_return http::json_response(model::to_json(r));
}

Reply post_traceroute(AppState&, Request& req) {
  auto body = http::body_record<model::TracerouteRequest>(req);
  if (!body) co_return std::move(body.error());
  auto r = co_await diagnostics::traceroute(std::move(*body), on_hang_up(req));
  co_return http::json_response(model::to_json(r));
}

Reply post_dns(AppState&, Request& req) {
  auto body = http::body_record<model::DnsRequest>(req);
  if (!body) co_return std::move(body.error());
  auto r = co_await diagnostics::dns_lookup(std::move(*body), on_hang_up(req));
  co_return http::json_response(model::to_json(r));
}

Reply post_port_check(AppState&, Request& req) {
  auto body = http::body_record<model::PortCheckRequest>(req);
  if (!body) co_return std::move(body.error());
  auto r = co_await diagnostics::check_port(std::move(*body));
  co_return http::json_response(model::to_json(r));
}

Reply get_wifi(AppState&, Request& req) {
  auto w = co_await diagnostics::analyze_wifi(on_hang_up(req));
  if (!w) co_return http::status_only(404);
  co_return http::json_response(model::to_json(*w));
}

}  // namespace tarvo::app
