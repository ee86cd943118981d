// Cloud account and sync routes: sign-in, registration, sign-out, status, upload, sync flag.
#include "cloud/client.hpp"
#include "cloud/sync.hpp"
#include "core/log.hpp"
#include "core/time_text.hpp"
#include "http/response.hpp"
#include "main/handlers/handlers.hpp"
#include "model/cloud.hpp"
#include "scanner/scanner.hpp"

namespace tarvo::app {

namespace {

core::Json account_status(bool logged_in, const std::optional<std::string>& email, bool sync_enabled,
                          const std::optional<std::string>& last_sync) {
  core::Json j;
  j["isLoggedIn"] = logged_in;
  j["email"] = core::nullable(email);
  j["cloudSyncEnabled"] = sync_enabled;
  j["lastSync"] = core::nullable(last_sync);
  return j;
}


}  // namespace

Reply get_cloud_status(AppState& s, Request&) {
  bool logged_in = s.cloud->is_authenticated();
  auto email = s.cloud->session_email();
  bool sync = s.cloud_sync_enabled.get();
  co_return http::json_response(account_status(logged_in, email, sync, s.db->get_last_sync()));
}

// Login and registration take the body they send on: the password only passes
// through to the cloud.
Reply post_cloud_login(AppState& s, Request& req) {
  auto body = http::body_record<model::LoginRequest>(req);
  if (!body) co_return std::move(body.error());
  auto auth = co_await s.cloud->cloud_login(std::move(body->email), std::move(body->password));
  if (!auth) {
    log::error("cloud", "Cloud login failed: {}", cloud::debug_text(auth.error()));
    co_return http::status_only(401);
  }
  s.cloud->store_session();
  co_return http::json_response(account_status(true, auth->user.email, s.cloud_sync_enabled.get(), std::nullopt));
}

Reply post_cloud_register(AppState& s, Request& req) {
  auto body = http::body_record<model::LoginRequest>(req);
  if (!body) co_return std::move(body.error());
  auto auth = co_await s.cloud->cloud_register(std::move(body->email), std::move(body->password));
  if (!auth) {
    log::error("cloud", "Cloud registration failed: {}", cloud::debug_text(auth.error()));
    co_return http::status_only(400);
  }
  s.cloud->store_session();
  co_return http::json_response(account_status(true, auth->user.email, false, std::nullopt));
}

Reply post_cloud_logout(AppState& s, Request&) {
  s.cloud->clear_session();
  s.cloud->store_session();  // signed out: the kept tokens go
  // The stored flag stays, so the next start reads it again.
  s.cloud_sync_enabled.set(false);
  co_return http::status_only(200);
}

Reply post_cloud_sync(AppState& s, Request&) {
  if (!s.cloud->is_authenticated()) co_return http::status_only(401);
  model::NetworkInfo info;
  if (s.scanner) info = co_await s.scanner->get_network_info();
  auto db = s.db;
  std::function<std::vector<model::Device>()> read_devices = [db] {
    auto devices = db->get_all_devices();
    return devices ? std::move(*devices) : std::vector<model::Device>{};
  };
  auto result = co_await cloud::sync_inventory(*s.cloud, info, std::move(read_devices));
  if (!result) {
    const auto& f = result.error();
    if (f.step == cloud::SyncFailure::Step::Network)
      log::error("cloud", "Failed to get/create network: {}", cloud::debug_text(f.error));
    else
      log::error("cloud", "Failed to sync devices: {}", cloud::debug_text(f.error));
    co_return http::status_only(500);
  }
  std::string t = core::now_text();
  (void)s.db->update_last_sync(t);
  core::Json j;
  j["success"] = true;
  j["syncedDevices"] = result->synced;
  j["newDevices"] = result->new_devices;
  j["timestamp"] = t;
  co_return http::json_response(j);
}

Reply post_cloud_sync_enable(AppState& s, Request&) {
  if (!s.cloud->is_authenticated()) co_return http::status_only(401);
  s.cloud_sync_enabled.set(true);
  (void)s.db->set_sync_enabled(true);
  co_return http::status_only(200);
}

Reply post_cloud_sync_disable(AppState& s, Request&) {
  s.cloud_sync_enabled.set(false);
  (void)s.db->set_sync_enabled(false);
  co_return http::status_only(200);
}

}  // namespace tarvo::app
