// Statements the notification sinks read the feed and keep their cursors with.
#include "db/database.hpp"
#include "db/row_read.hpp"

namespace tarvo::db {
DbResult<std::optional<std::string>> Database::get_setting_value(const std::string& key) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "SELECT value FROM settings WHERE key = ?1");
    q.bind(1, key);
    return row::first(q, [](SQLite::Statement& s) { return row::text(s, 0); });
  });
}

DbResult<void> Database::set_setting_value(const std::string& key, const std::string& value) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    q.bind(1, key);
    q.bind(2, value);
    q.exec();
  });
}

DbResult<std::optional<model::DeviceEvent>> Database::next_presence_event(std::int64_t after_id) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::DeviceEvent>("device_events") +
                               "WHERE id > ?1 AND event_type IN ('joined', 'left') ORDER BY id LIMIT 1");
    q.bind(1, after_id);
    return row::first(q, row::record<model::DeviceEvent>);
  });
}

DbResult<std::optional<model::Alert>> Database::next_new_device_alert(std::int64_t after_id) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, row::select_from<model::Alert>("alerts") +
                               "WHERE id > ?1 AND alert_type = 'new_device' ORDER BY id LIMIT 1");
    q.bind(1, after_id);
    return row::first(q, row::record<model::Alert>);
  });
}

DbResult<std::pair<std::int64_t, std::int64_t>> Database::last_event_and_alert_ids() {
  return locked([](SQLite::Database& c) {
    SQLite::Statement e(c, "SELECT COALESCE(MAX(id), 0) FROM device_events");
    SQLite::Statement a(c, "SELECT COALESCE(MAX(id), 0) FROM alerts");
    e.executeStep();
    a.executeStep();
    return std::pair<std::int64_t, std::int64_t>{e.getColumn(0).getInt64(), a.getColumn(0).getInt64()};
  });
}

DbResult<NotifyFeed> Database::notify_feed(std::int64_t after_event, std::int64_t after_alert, std::int64_t limit) {
  return locked([&](SQLite::Database& c) {
    // One read transaction: both tables from the same snapshot, so a change written
    // between the two reads (by another connection) cannot let later alerts overtake
    // earlier events in the merged order.
    SQLite::Transaction snapshot(c);
    NotifyFeed f;
    SQLite::Statement e(c, row::select_from<model::DeviceEvent>("device_events") +
                               "WHERE id > ?1 AND event_type IN ('joined', 'left') ORDER BY id LIMIT ?2");
    e.bind(1, after_event);
    e.bind(2, limit);
    f.events = row::collect(e, row::record<model::DeviceEvent>, "device_events");
    SQLite::Statement a(c, row::select_from<model::Alert>("alerts") +
                               "WHERE id > ?1 AND alert_type = 'new_device' ORDER BY id LIMIT ?2");
    a.bind(1, after_alert);
    a.bind(2, limit);
    f.alerts = row::collect(a, row::record<model::Alert>, "alerts");
    snapshot.commit();
    return f;
  });
}

DbResult<std::int64_t> Database::notify_backlog(std::int64_t after_event, std::int64_t after_alert) {
  return locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "SELECT (SELECT COUNT(*) FROM device_events WHERE id > ?1 AND event_type IN ('joined', 'left'))"
                        " + (SELECT COUNT(*) FROM alerts WHERE id > ?2 AND alert_type = 'new_device')");
    q.bind(1, after_event);
    q.bind(2, after_alert);
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

}  // namespace tarvo::db
