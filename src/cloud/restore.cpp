// Start-up: the stored sign-in becomes a session again, or is dropped when the cloud refuses it.
#include "cloud/client.hpp"
#include "core/log.hpp"
#include "db/database.hpp"

namespace tarvo::cloud {

namespace {

// A cloud that is up but failing for a while (a proxy's 502/503/504, a rate
// limit, a request timeout) has not judged the tokens; such an answer counts
// as an unreachable cloud, not a refusal.
bool transient_status(int status) { return status >= 500 || status == 408 || status == 429; }

CloudError as_seen_at_restore(CloudError e) {
  if (e.kind == CloudError::Kind::NotAuthenticated && transient_status(e.status))
    return CloudError::network("the cloud answered HTTP " + std::to_string(e.status));
  return e;
}

// A time-limited check of the stored tokens: /auth/me, then one renewal if the
// access token is refused.
core::awaitable<CloudResult<void>> check_stored_tokens(CloudClient& cloud, const std::string& access,
                                                       const std::string& refresh) {
  auto fetched = co_await cloud.fetch_me(access);
  CloudResult<model::MeResponse> me = fetched ? std::move(fetched) : std::unexpected(as_seen_at_restore(fetched.error()));
  if (me) {
    // The token's real lifetime is unknown here; treat it as good for an hour.
    cloud.set_session(CloudSession{access, refresh, me->id, me->email, cloud.now() + 3600});
    co_return CloudResult<void>{};
  }
  if (me.error().kind != CloudError::Kind::NotAuthenticated) co_return std::unexpected(me.error());
  auto renewed = co_await cloud.refresh_session(refresh);
  if (!renewed) co_return std::unexpected(as_seen_at_restore(renewed.error()));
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
  // reached, is failing for a while or answers garbage keeps them, so the next
  // start tries again.
  if (r.error().kind == CloudError::Kind::NotAuthenticated) (void)db.clear_cloud_auth();
}

}  // namespace tarvo::cloud
