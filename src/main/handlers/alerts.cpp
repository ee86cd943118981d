// Alerts and timeline API: list and mark alerts, and the recent device events.
#include <chrono>
#include <limits>

#include "core/time_text.hpp"
#include "main/handlers/handlers.hpp"

namespace tarvo::app {
namespace {

struct AlertsQuery {
  std::uint64_t limit = 50;
  bool unread_only = false;
};

std::expected<AlertsQuery, std::string> read_alerts_query(const http::QueryReader& q) {
  AlertsQuery out;
  auto limit = q.get("limit");
  if (!limit) return std::unexpected(limit.error());
  if (*limit) {
    auto v = http::parse_query_unsigned("limit", **limit, std::numeric_limits<std::uint64_t>::max());
    if (!v) return std::unexpected(v.error());
    out.limit = *v;
  }
  auto unread = q.get("unreadOnly");
  if (!unread) return std::unexpected(unread.error());
  if (*unread) {
    auto v = http::parse_query_bool("unreadOnly", **unread);
    if (!v) return std::unexpected(v.error());
    out.unread_only = *v;
  }
  return out;
}

struct TimelineQuery {
  std::uint32_t hours = 24;
};

std::expected<TimelineQuery, std::string> read_timeline_query(const http::QueryReader& q) {
  TimelineQuery out;
  auto hours = q.get("hours");
  if (!hours) return std::unexpected(hours.error());
  if (*hours) {
    auto v = http::parse_query_unsigned("hours", **hours, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::unexpected(v.error());
    out.hours = static_cast<std::uint32_t>(*v);
  }
  return out;
}

// The earliest whole day the clock's time points can hold (1677-09-22); a window
// reaching further back starts there, which still covers every stored event.
constexpr core::SysTime kEarliest =
    std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::ceil<std::chrono::days>(core::SysTime::min()));

// now - hours, computed wide because 2^32 hours is far outside the clock's range.
core::SysTime window_start(core::SysTime now, std::uint32_t hours) {
  const __int128 back = static_cast<__int128>(hours) * 3'600'000'000'000;
  const __int128 start = static_cast<__int128>(now.time_since_epoch().count()) - back;
  if (start <= kEarliest.time_since_epoch().count()) return kEarliest;
  return core::SysTime(std::chrono::nanoseconds(static_cast<std::int64_t>(start)));
}

}  // namespace

Reply get_alerts(AppState& s, Request& req) {
  auto query = http::query_record<AlertsQuery>(req, read_alerts_query);
  if (!query) co_return std::move(query.error());
  // SQLite takes a signed limit; anything beyond it means "all" anyway.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(query->limit, std::numeric_limits<std::int64_t>::max()));
  core::Json alerts = core::Json::array();
  if (auto rows = s.db->get_alerts(query->unread_only, limit))
    for (const auto& a : *rows) alerts.push_back(model::to_json(a));
  const std::int64_t unread = s.db->get_unread_alert_count().value_or(0);
  core::Json j = core::Json::object();
  j["alerts"] = std::move(alerts);
  j["unreadCount"] = unread;
  co_return http::json_response(j);
}

Reply post_alert_read(AppState& s, Request& req) {
  auto id = http::path_i64(req);
  if (!id) co_return std::move(id.error());
  co_return http::status_only(s.db->mark_alert_read(*id) ? 200 : 404);
}

Reply post_alerts_read_all(AppState& s, Request&) {
  co_return http::status_only(s.db->mark_all_alerts_read() ? 200 : 500);
}

Reply get_timeline(AppState& s, Request& req) {
  auto query = http::query_record<TimelineQuery>(req, read_timeline_query);
  if (!query) co_return std::move(query.error());
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string since = core::format_time(window_start(now, query->hours));
  core::Json events = core::Json::array();
  if (auto rows = s.db->get_events_since(since))
    for (const auto& e : *rows) events.push_back(model::to_json(e));
  core::Json j = core::Json::object();
  j["events"] = std::move(events);
  j["periodHours"] = query->hours;
  co_return http::json_response(j);
}

}  // namespace tarvo::app
