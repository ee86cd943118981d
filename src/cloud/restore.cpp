// Start-up: the stored sign-in becomes a session again, or is dropped when the
// cloud refuses it. The tokens are read from the database; whatever is kept or
// forgotten goes through the client's token store.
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
// access token is refused. The session is set only if nothing changed it since
// `generation` (a sign-in or sign-out while the check ran wins).
core::awaitable<CloudResult<void>> check_stored_tokens(CloudClient& cloud, const std::string& access,
                                                       const std::string& refresh, std::uint64_t generation) {
  auto fetched = co_await cloud.fetch_me(access);
  CloudResult<model::MeResponse> me = fetched ? std::move(fetched) : std::unexpected(as_seen_at_restore(fetched.error()));
  if (me) {
    // The token's real lifetime is unknown here; treat it as good for an hour.
    cloud.set_session_if_unchanged(generation, CloudSession{access, refresh, me->id, me->email, cloud.now() + 3600});
    co_return CloudResult<void>{};
  }
  if (me.error().kind != CloudError::Kind::NotAuthenticated) co_return std::unexpected(me.error());
  auto renewed = co_await cloud.refresh_session(refresh);
  if (!renewed) co_return std::unexpected(as_seen_at_restore(renewed.error()));
  CloudSession next{renewed->access_token, renewed->refresh_token, renewed->user.id, renewed->user.email,
                    cloud.now() + renewed->expires_in};
  // A cloud that rotates refresh tokens has spent the stored one: keep the new pair.
  if (cloud.set_session_if_unchanged(generation, std::move(next))) cloud.store_session();
  co_return CloudResult<void>{};
}

}  // namespace

core::awaitable<void> restore_cloud_session(db::Database& db, CloudClient& cloud) {
  const std::uint64_t generation = cloud.session_generation();
  auto stored = db.load_cloud_auth();
  if (!stored) co_return;
  log::info("cloud", "Restoring cloud authentication...");
  auto r = co_await check_stored_tokens(cloud, stored->first, stored->second, generation);
  if (r) {
    log::info("cloud", "Cloud authentication restored successfully");
    co_return;
  }
  log::info("cloud", "Failed to restore cloud auth (will need to re-login): {}", debug_text(r.error()));
  // Only a refusal by the cloud makes the tokens worthless; a cloud that cannot be
  // reached, is failing for a while or answers garbage keeps them, so the next
  // start tries again. Tokens of a sign-in made meanwhile are not these.
  if (r.error().kind == CloudError::Kind::NotAuthenticated) cloud.forget_stored_if_unchanged(generation);
}

}  // namespace tarvo::cloud
