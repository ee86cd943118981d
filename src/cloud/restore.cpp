// Start-up: the stored sign-in becomes a session again, or is dropped when the cloud refuses it.
#include "cloud/client.hpp"
#include "core/log.hpp"
#include "db/database.hpp"

namespace tarvo::cloud {

namespace {

// A time-limited check of the stored tokens: /auth/me, then one renewal if the
// access token is refused.
core::awaitable<CloudResult<void>> check_stored_tokens(CloudClient& cloud, const std::string& access,
                                                       const std::string& refresh) {
  auto me = co_await cloud.fetch_me(access);
  if (me) {
    // The token's real lifetime is unknown here; treat it as good for an hour.
    cloud.set_session(CloudSession{access, refresh, me->id, me->email, cloud.now() + 3600});
    co_return CloudResult<void>{};
  }
  if (me.error().kind != CloudError::Kind::NotAuthenticated) co_return std::unexpected(me.error());
  auto renewed = co_await cloud.refresh_session(refresh);
  if (!renewed) co_return std::unexpected(renewed.error());
  // Renewed tokens stay in memory; the row keeps those of the last sign-in.
  cloud.set_session(*renewed);
  co_return CloudResult<void>{};
}

}  // namespace

core::awaitable<void> restore_cloud_session(db::Database& db, CloudClient& cloud) {
  auto stored = db.load_cloud_auth();
  if (!stored) co_return;
  log::info("cloud", "Restoring cloud authentication...");
  auto r = co_await check_stored_tokens(cloud, stored->first, stored->second);
  if (r) {
    log::info("cloud", "Cloud authentication restored successfully");
    co_return;
  }
  log::info("cloud", "Failed to restore cloud auth (will need to re-login): {}", debug_text(r.error()));
  cloud.clear_session();
  // Only a refusal by the cloud makes the tokens worthless; a cloud that cannot be
  // reached or answers garbage keeps them, so the next start tries again.
  if (r.error().kind == CloudError::Kind::NotAuthenticated) (void)db.clear_cloud_auth();
}

}  // namespace tarvo::cloud
