#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

#include "db/database.hpp"
#include "db/open_check.hpp"

namespace tarvo::db {
namespace {

// Run as one batch at every start; existing tables and indexes stay as they are.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY,
    name TEXT,
    hostname TEXT,
    ip TEXT NOT NULL,
    mac TEXT NOT NULL,
    vendor TEXT,
    device_type TEXT DEFAULT 'unknown',
    is_blocked INTEGER DEFAULT 0,
    is_new INTEGER DEFAULT 1,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    open_ports TEXT DEFAULT '[]'
);

CREATE TABLE IF NOT EXISTS speedtests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    download REAL NOT NULL,
    upload REAL NOT NULL,
    ping REAL NOT NULL,
    jitter REAL NOT NULL,
    server TEXT NOT NULL,
    timestamp TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS security_scores (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    score INTEGER NOT NULL,
    grade TEXT NOT NULL,
    checks TEXT NOT NULL,
    timestamp TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS vulnerabilities (
    id TEXT PRIMARY KEY,
    device_id TEXT NOT NULL,
    cve_id TEXT,
    severity TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    recommendation TEXT NOT NULL,
    detected_at TEXT NOT NULL,
    is_resolved INTEGER DEFAULT 0,
    FOREIGN KEY (device_id) REFERENCES devices(id)
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- Device events (join/leave history for timeline)
CREATE TABLE IF NOT EXISTS device_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    device_id TEXT NOT NULL,
    event_type TEXT NOT NULL, -- 'joined', 'left', 'blocked', 'unblocked', 'renamed'
    details TEXT,
    timestamp TEXT NOT NULL,
    FOREIGN KEY (device_id) REFERENCES devices(id)
);

-- Create index for faster event queries
CREATE INDEX IF NOT EXISTS idx_device_events_time ON device_events(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_device_events_device ON device_events(device_id);

-- Alerts/notifications
CREATE TABLE IF NOT EXISTS alerts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    alert_type TEXT NOT NULL, -- 'new_device', 'device_offline', 'security', 'speedtest'
    title TEXT NOT NULL,
    message TEXT NOT NULL,
    device_id TEXT,
    severity TEXT DEFAULT 'info', -- 'info', 'warning', 'critical'
    is_read INTEGER DEFAULT 0,
    timestamp TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_alerts_unread ON alerts(is_read, timestamp DESC);

-- Custom device names (user labels that persist across scans)
CREATE TABLE IF NOT EXISTS device_custom_names (
    device_id TEXT PRIMARY KEY,
    custom_name TEXT NOT NULL,
    icon TEXT, -- custom icon identifier
    notes TEXT,
    updated_at TEXT NOT NULL
);

-- Cloud authentication tokens
CREATE TABLE IF NOT EXISTS cloud_auth (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    access_token TEXT NOT NULL,
    refresh_token TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Cloud sync state
CREATE TABLE IF NOT EXISTS cloud_sync (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER DEFAULT 0,
    last_sync TEXT,
    network_id TEXT
);
)SQL";

// Columns added after the first release, in the order they came. A table made by
// an older build lacks them, and CREATE TABLE IF NOT EXISTS leaves it so: each is
// added once, and every row keeps its values (the new column reads NULL).
struct AddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
};
constexpr AddedColumn kAddedColumns[] = {
    {"devices", "model", "TEXT"},
};

void add_missing_columns(SQLite::Database& conn) {
  for (const auto& c : kAddedColumns) {
    sqlite3_stmt* probe = nullptr;
    const std::string sql = fmt::format("SELECT {} FROM {} LIMIT 0", c.column, c.table);
    int rc = sqlite3_prepare_v2(conn.getHandle(), sql.c_str(), -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc == SQLITE_OK) continue;
    conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", c.table, c.column, c.declaration));
  }
}

}  // namespace

std::expected<std::shared_ptr<Database>, DbError> open_database(const std::string& path) {
  // The Database lock serialises every use, so SQLite's own mutex is not needed.
  constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  std::unique_ptr<SQLite::Database> conn;
  try {
    conn = std::make_unique<SQLite::Database>(path, flags, 5000);
  } catch (const std::exception& e) {
    return std::unexpected(DbError{describe_open_failure(path, flags, e.what())});
  }
  sqlite3_extended_result_codes(conn->getHandle(), 1);
  // A database the service can read but not write would fail every write later,
  // one request at a time; better said once, now (and before the schema, whose
  // first write would only say "readonly database").
  if (auto why = check_writable(conn->getHandle(), path); !why.empty()) return std::unexpected(DbError{why});
  try {
    conn->exec(kSchema);
    add_missing_columns(*conn);
  } catch (const std::exception& e) {
    return std::unexpected(DbError{fmt::format("cannot use the database '{}': {}", path, e.what())});
  }
  return std::make_shared<Database>(std::move(conn));
}

}  // namespace tarvo::db
