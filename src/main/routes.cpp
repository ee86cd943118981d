// The route table of the API.
#include "main/routes.hpp"

#include "dashboard/static_files.hpp"
#include "main/handlers/handlers.hpp"

namespace tarvo::app {

std::shared_ptr<const http::Router> build_router(std::shared_ptr<AppState> state, bool dashboard,
                                                 std::shared_ptr<const http::OriginPolicy> origins) {
  auto r = std::make_shared<http::Router>();
  r->set_origin_policy(std::move(origins));
  auto h = [state](Reply (*fn)(AppState&, Request&)) {
    return [state, fn](Request& req) { return fn(*state, req); };
  };
  // clang-format off
  // Each group is switched on when its handlers exist.
  r->get      ("/api/status",                      h(get_status));
  // [summary]
  r->get      ("/api/summary",                     h(get_summary));
  // [scan]
  r->post     ("/api/scan",                        h(post_scan));
  r->get      ("/api/scan/status",                 h(get_scan_status));
  // [devices]
  r->get      ("/api/devices",                     h(get_devices));
  r->get      ("/api/devices/:id",                 h(get_device));
  r->post_body("/api/devices/:id/block",           h(post_device_block));
  r->get      ("/api/devices/:id/events",          h(get_device_events));
  r->post_body("/api/devices/:id/name",            h(post_device_name));
  // [speedtest]
  r->post     ("/api/speedtest",                   h(post_speedtest));
  r->get      ("/api/speedtest/history",           h(get_speedtest_history));
  // [security]
  r->get      ("/api/security",                    h(get_security));
  r->post     ("/api/security/check",              h(post_security_check));
  // [vulnerabilities]
  r->get      ("/api/security/vulnerabilities",    h(get_vulnerabilities));
  // [settings]
  r->get      ("/api/settings",                    h(get_settings));
  r->post_body("/api/settings",                    h(post_settings));
  // [network]
  r->get      ("/api/network/info",                h(get_network_info));
  // [diagnostics]
  r->post_body("/api/diagnostics/ping",            h(post_ping));
  r->post_body("/api/diagnostics/traceroute",      h(post_traceroute));
  r->post_body("/api/diagnostics/dns",             h(post_dns));
  r->post_body("/api/diagnostics/port",            h(post_port_check));
  r->get      ("/api/diagnostics/wifi",            h(get_wifi));
  // [autoscan]
  r->get      ("/api/autoscan/status",             h(get_autoscan_status));
  r->post_body("/api/autoscan/enable",             h(post_autoscan_enable));
  r->post     ("/api/autoscan/disable",            h(post_autoscan_disable));
  r->post     ("/api/autoscan/scan-now",           h(post_autoscan_scan_now));
  // [alerts]
  r->get      ("/api/alerts",                      h(get_alerts));
  r->post     ("/api/alerts/:id/read",             h(post_alert_read));
  r->post     ("/api/alerts/read-all",             h(post_alerts_read_all));
  r->get      ("/api/timeline",                    h(get_timeline));
  // [cloud]
  r->get      ("/api/cloud/status",                h(get_cloud_status));
  r->post_body("/api/cloud/login",                 h(post_cloud_login));
  r->post_body("/api/cloud/register",              h(post_cloud_register));
  r->post     ("/api/cloud/logout",                h(post_cloud_logout));
  r->post     ("/api/cloud/sync",                  h(post_cloud_sync));
  r->post     ("/api/cloud/sync/enable",           h(post_cloud_sync_enable));
  r->post     ("/api/cloud/sync/disable",          h(post_cloud_sync_disable));
  // clang-format on
  // [access] LAN listeners only (the loopback one may manage sessions and tokens too);
  // the pages ask for the status with the dashboard alone too
  if (state->access || dashboard) r->get("/api/access/status", h(get_access_status));
  if (state->access) {
    prepare_sign_in(state, dashboard);
    r->post_body("/api/access/signin",              h(post_access_signin));
    r->post     ("/api/access/signout",             h(post_access_signout));
    r->get      ("/api/access/sessions",            h(get_access_sessions));
    r->post     ("/api/access/sessions/revoke-all", h(post_access_sessions_revoke_all));
    r->post     ("/api/access/sessions/:id/revoke", h(post_access_session_revoke));
    r->get      ("/api/access/tokens",              h(get_access_tokens));
    r->post_body("/api/access/tokens",              h(post_access_token));
    r->post     ("/api/access/tokens/:id/revoke",   h(post_access_token_revoke));
  }
  if (dashboard) {
    r->get("/api/dashboard/devices", h(get_dashboard_devices));
    dashboard::add_asset_routes(*r);
  }
  return r;
}

}  // namespace tarvo::app
