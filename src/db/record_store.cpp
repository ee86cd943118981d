// Statements on the event, alert, label, speed-test, security, settings and cloud tables.
#include "core/time_text.hpp"
#include "db/database.hpp"
#include "db/row_read.hpp"
#include "platform/data_protection.hpp"

namespace tarvo::db {
namespace {

// Only the four exact words are kept; anything else is informational.
std::string severity_word(const std::string& stored) {
  for (const char* w : {"critical", "high", "medium", "low"})
    if (stored == w) return stored;
  return "info";
}

model::Vulnerability read_vulnerability(SQLite::Statement& q) {
  model::Vulnerability v = row::record<model::Vulnerability>(q);
  v.severity = severity_word(v.severity);
  return v;
}

}  // namespace

// ---- device events -------------------------------------------------------

DbResult<void> Database::add_device_event(const std::string& device_id, const std::string& event_type,
                                          const std::optional<std::string>& details) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(
        c, "INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES (?1, ?2, ?3, ?4)");
    // Stamped under the lock, so stamps follow insertion order.
    row::bind_all(q, device_id, event_type, details, core::now_text());
    q.exec();
  });
}

DbResult<std::vector<model::DeviceEvent>> Database::get_device_events(const std::string& device_id, std::int64_t limit) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::DeviceEvent>("device_events") +
                               "WHERE device_id = ?1 ORDER BY timestamp DESC, id DESC LIMIT ?2");
    q.bind(1, device_id);
    q.bind(2, limit);
    return row::collect(q, row::record<model::DeviceEvent>, "device_events");
  });
}

DbResult<std::vector<model::DeviceEvent>> Database::get_events_since(const std::string& since) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::DeviceEvent>("device_events") + "WHERE timestamp > ?1 ORDER BY timestamp DESC, id DESC");
    q.bind(1, since);
    return row::collect(q, row::record<model::DeviceEvent>, "device_events");
  });
}

// ---- alerts --------------------------------------------------------------

DbResult<void> Database::create_alert(const std::string& alert_type, const std::string& title,
                                      const std::string& message, const std::optional<std::string>& device_id,
                                      const std::string& severity) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO alerts (alert_type, title, message, device_id, severity, timestamp) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    row::bind_all(q, alert_type, title, message, device_id, severity, core::now_text());
    q.exec();
  });
}

DbResult<std::vector<model::Alert>> Database::get_alerts(bool unread_only, std::int64_t limit) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::Alert>("alerts") + (unread_only ? "WHERE is_read = 0 " : "") +
                               "ORDER BY timestamp DESC, id DESC LIMIT ?1");
    q.bind(1, limit);
    return row::collect(q, row::record<model::Alert>, "alerts");
  });
}

DbResult<std::int64_t> Database::get_unread_alert_count() {
  return locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT COUNT(*) FROM alerts WHERE is_read = 0");
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

DbResult<void> Database::mark_alert_read(std::int64_t id) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE alerts SET is_read = 1 WHERE id = ?1");
    q.bind(1, id);
    q.exec();
  });
}

DbResult<void> Database::mark_all_alerts_read() {
  return locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE alerts SET is_read = 1 WHERE is_read = 0");
    q.exec();
  });
}

// ---- user labels ---------------------------------------------------------

DbResult<void> Database::set_custom_name(const std::string& device_id, const std::string& custom_name,
                                         const std::optional<std::string>& icon,
                                         const std::optional<std::string>& notes) {
  return locked([&](SQLite::Database& c) {
    // An absent icon or notes keeps what the user stored before.
    SQLite::Statement q(c,
                        "INSERT INTO device_custom_names (device_id, custom_name, icon, notes, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5) "
                        "ON CONFLICT(device_id) DO UPDATE SET custom_name = excluded.custom_name, "
                        "icon = COALESCE(excluded.icon, icon), notes = COALESCE(excluded.notes, notes), "
                        "updated_at = excluded.updated_at");
    row::bind_all(q, device_id, custom_name, icon, notes, core::now_text());
    q.exec();
  });
}

std::optional<model::DeviceCustomName> Database::get_custom_name(const std::string& device_id) {
  auto r = locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::DeviceCustomName>("device_custom_names") + "WHERE device_id = ?1");
    q.bind(1, device_id);
    return row::first(q, row::record<model::DeviceCustomName>);
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

DbResult<std::vector<model::DeviceCustomName>> Database::get_all_custom_names() {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::DeviceCustomName>("device_custom_names"));
    return row::collect(q, row::record<model::DeviceCustomName>, "device_custom_names");
  });
}

// ---- speed tests ---------------------------------------------------------

DbResult<void> Database::save_speed_test(double download, double upload, double ping, double jitter,
                                         const std::string& server, const std::string& timestamp) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO speedtests (download, upload, ping, jitter, server, timestamp) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    row::bind_all(q, download, upload, ping, jitter, server, timestamp);
    q.exec();
  });
}

DbResult<std::vector<model::SpeedTestResult>> Database::get_speed_test_history(std::int64_t limit) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::SpeedTestResult>("speedtests") + "ORDER BY id DESC LIMIT ?1");
    q.bind(1, limit);
    return row::collect(q, row::record<model::SpeedTestResult>, "speedtests", -1);
  });
}

// ---- security ------------------------------------------------------------

DbResult<void> Database::save_security_score(std::uint8_t score, const std::string& grade,
                                             const std::string& checks_json, const std::string& timestamp) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO security_scores (score, grade, checks, timestamp) VALUES (?1, ?2, ?3, ?4)");
    row::bind_all(q, static_cast<int>(score), grade, checks_json, timestamp);
    q.exec();
  });
}

std::optional<model::StoredSecurityScore> Database::get_latest_security_score() {
  auto r = locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT score, grade, checks FROM security_scores ORDER BY id DESC LIMIT 1");
    return row::first(q, [](SQLite::Statement& s) {
      const std::int64_t score = row::integer(s, 0);
      if (score < 0 || score > 255) throw row::Rejected{};
      return model::StoredSecurityScore{static_cast<std::uint8_t>(score), row::text(s, 1), row::text(s, 2)};
    });
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

DbResult<std::vector<model::Vulnerability>> Database::get_vulnerabilities() {
  return locked([](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::Vulnerability>("vulnerabilities") + "WHERE is_resolved = 0");
    return row::collect(q, read_vulnerability, "vulnerabilities");
  });
}

// ---- settings ------------------------------------------------------------

DbResult<void> Database::save_settings(const std::string& json_text) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "INSERT OR REPLACE INTO settings (key, value) VALUES ('app_settings', ?1)");
    q.bind(1, json_text);
    q.exec();
  });
}

std::optional<std::string> Database::get_settings() {
  auto r = locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT value FROM settings WHERE key = 'app_settings'");
    return row::first(q, [](SQLite::Statement& s) { return row::text(s, 0); });
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

// ---- cloud ---------------------------------------------------------------

DbResult<void> Database::save_cloud_auth(const std::string& access_token, const std::string& refresh_token) {
  // Protection reads or creates the key file, so it runs before the lock is taken.
  auto access = platform::protect_secret(access_token);
  if (!access) return std::unexpected(DbError{"cannot protect the access token: " + access.error()});
  auto refresh = platform::protect_secret(refresh_token);
  if (!refresh) return std::unexpected(DbError{"cannot protect the refresh token: " + refresh.error()});
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT OR REPLACE INTO cloud_auth (id, access_token, refresh_token, updated_at) "
                        "VALUES (1, ?1, ?2, ?3)");
    row::bind_all(q, *access, *refresh, core::now_text());
    q.exec();
  });
}

std::optional<std::pair<std::string, std::string>> Database::load_cloud_auth() {
  auto r = locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT access_token, refresh_token FROM cloud_auth WHERE id = 1");
    return row::first(q, [](SQLite::Statement& s) { return std::pair{row::exact_text(s, 0), row::exact_text(s, 1)}; });
  });
  if (!r || !*r) return std::nullopt;
  auto access = platform::unprotect_secret((*r)->first);
  auto refresh = platform::unprotect_secret((*r)->second);
  if (!access || !refresh) return std::nullopt;
  return std::pair{std::move(*access), std::move(*refresh)};
}

DbResult<void> Database::clear_cloud_auth() {
  return locked([](SQLite::Database& c) { c.exec("DELETE FROM cloud_auth WHERE id = 1"); });
}

DbResult<void> Database::update_last_sync(const std::string& time) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO cloud_sync (id, last_sync) VALUES (1, ?1) "
                        "ON CONFLICT(id) DO UPDATE SET last_sync = excluded.last_sync");
    q.bind(1, time);
    q.exec();
  });
}

std::optional<std::string> Database::get_last_sync() {
  auto r = locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT last_sync FROM cloud_sync WHERE id = 1");
    return row::first(q, [](SQLite::Statement& s) { return row::text(s, 0); });
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

DbResult<void> Database::set_sync_enabled(bool enabled) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO cloud_sync (id, enabled) VALUES (1, ?1) "
                        "ON CONFLICT(id) DO UPDATE SET enabled = excluded.enabled");
    q.bind(1, enabled ? 1 : 0);
    q.exec();
  });
}

bool Database::get_sync_enabled() {
  auto r = locked([](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT enabled FROM cloud_sync WHERE id = 1");
    return row::first(q, [](SQLite::Statement& s) { return row::flag(s, 0); });
  });
  return r && *r && **r;
}

}  // namespace tarvo::db
