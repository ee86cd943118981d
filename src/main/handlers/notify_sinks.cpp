// The dashboard's view of the notification sinks, and their test message.
#include "core/async.hpp"
#include "main/app_state.hpp"
#include "main/handlers/handlers.hpp"
#include "notify/sinks.hpp"

namespace tarvo::app {

Reply get_dashboard_sinks(AppState& s, Request&) {
  // Plain pointers only (the state outlives every request; the empty list lives
  // in this frame): g++ 12 may destroy a co_await temporary twice.
  notify::RunningSinks none;
  notify::RunningSinks* sinks = s.notify_sinks ? s.notify_sinks.get() : &none;
  db::Database* store = s.db.get();
  // The backlog is counted in the store: on the store pool.
  auto job = [sinks, store] { return http::json_response(notify::sinks_json(*sinks, *store)); };
  auto res = co_await core::spawn_store(job);
  co_return res;
}

Reply post_dashboard_sink_test(AppState& s, Request& req) {
  auto id = http::path_i64(req);
  if (!id) co_return std::move(id.error());
  notify::RunningSinks* sinks = s.notify_sinks.get();
  if (!sinks || *id < 0 || static_cast<std::uint64_t>(*id) >= sinks->entries.size()) co_return http::status_only(404);
  const auto index = static_cast<std::size_t>(*id);
  // Waits its turn behind a delivery in flight: one call on a sink at a time.
  auto job = [sinks, index] { return notify::send_test_message(*sinks, index); };
  std::optional<notify::Attempt> a = co_await core::spawn_blocking(job);
  core::Json j = core::Json::object();
  j["delivered"] = a && a->outcome == notify::Attempt::Outcome::delivered;
  j["error"] = a && a->outcome != notify::Attempt::Outcome::delivered ? core::Json(a->why) : core::Json(nullptr);
  co_return http::json_response(j);
}

}  // namespace tarvo::app
