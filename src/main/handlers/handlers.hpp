// Every API handler: thin functions of AppState and the request, one file per API area.
#pragma once
#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "main/app_state.hpp"

namespace tarvo::app {

using http::Request;
using http::Response;
using Reply = boost::asio::awaitable<Response>;

// status.cpp
Reply get_status(AppState&, Request&);
// summary.cpp
Reply get_summary(AppState&, Request&);
// scan.cpp
Reply post_scan(AppState&, Request&);
Reply get_scan_status(AppState&, Request&);
// devices.cpp
Reply get_devices(AppState&, Request&);
Reply get_device(AppState&, Request&);
Reply post_device_block(AppState&, Request&);
Reply get_device_events(AppState&, Request&);
Reply post_device_name(AppState&, Request&);
// speedtest.cpp
Reply post_speedtest(AppState&, Request&);
Reply get_speedtest_history(AppState&, Request&);
// security.cpp
Reply get_security(AppState&, Request&);
Reply post_security_check(AppState&, Request&);
// vulnerabilities.cpp
Reply get_vulnerabilities(AppState&, Request&);
// settings.cpp
Reply get_settings(AppState&, Request&);
Reply post_settings(AppState&, Request&);
// network.cpp
Reply get_network_info(AppState&, Request&);
// diagnostics.cpp
Reply post_ping(AppState&, Request&);
Reply post_traceroute(AppState&, Request&);
Reply post_dns(AppState&, Request&);
Reply post_port_check(AppState&, Request&);
Reply get_wifi(AppState&, Request&);
// autoscan.cpp
Reply get_autoscan_status(AppState&, Request&);
Reply post_autoscan_enable(AppState&, Request&);
Reply post_autoscan_disable(AppState&, Request&);
Reply post_autoscan_scan_now(AppState&, Request&);
// alerts.cpp
Reply get_alerts(AppState&, Request&);
Reply post_alert_read(AppState&, Request&);
Reply post_alerts_read_all(AppState&, Request&);
Reply get_timeline(AppState&, Request&);
// dashboard.cpp (only with --dashboard)
Reply get_dashboard_devices(AppState&, Request&);
// cloud.cpp
Reply get_cloud_status(AppState&, Request&);
Reply post_cloud_login(AppState&, Request&);
Reply post_cloud_register(AppState&, Request&);
Reply post_cloud_logout(AppState&, Request&);
Reply post_cloud_sync(AppState&, Request&);
Reply post_cloud_sync_enable(AppState&, Request&);
Reply post_cloud_sync_disable(AppState&, Request&);

// access.cpp: what the LAN listeners' gate lets through signed out, and the sign-in, session and token routes.
void prepare_sign_in(std::shared_ptr<AppState> state, bool dashboard);
Reply post_access_signin(AppState&, Request&);
Reply post_access_signout(AppState&, Request&);
Reply get_access_status(AppState&, Request&);
Reply get_access_sessions(AppState&, Request&);
Reply post_access_sessions_revoke_all(AppState&, Request&);
Reply post_access_session_revoke(AppState&, Request&);
Reply get_access_tokens(AppState&, Request&);
Reply post_access_token(AppState&, Request&);
Reply post_access_token_revoke(AppState&, Request&);

}  // namespace tarvo::app
