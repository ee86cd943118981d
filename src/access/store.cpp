#include "access/store.hpp"

#include "core/time_text.hpp"
#include "db/row_read.hpp"

namespace tarvo::access {

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS access_password (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    hash TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS access_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    secret_hash TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    client_address TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS access_tokens (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    secret_hash TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL,
    last_used TEXT
);
)SQL";

SessionRow read_session(SQLite::Statement& q) {
  return SessionRow{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                    q.getColumn(3).getString(), q.getColumn(4).getString()};
}

TokenRow read_token(SQLite::Statement& q) {
  TokenRow t{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(), std::nullopt};
  if (!q.getColumn(3).isNull()) t.last_used = q.getColumn(3).getString();
  return t;
}

}  // namespace

db::DbResult<void> AccessStore::ensure_schema() {
  return db_->locked([](SQLite::Database& c) { c.exec(kSchema); });
}

db::DbResult<std::optional<std::string>> AccessStore::password_hash() {
  return db_->locked([](SQLite::Database& c) -> std::optional<std::string> {
    SQLite::Statement q(c, "SELECT hash FROM access_password WHERE id = 1");
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

db::DbResult<void> AccessStore::set_password_hash(const std::string& hash) {
  return db_->locked([&](SQLite::Database& c) {
    // One transaction: a crash between the two must not leave old sessions under a new password.
    SQLite::Transaction tx(c);
    SQLite::Statement q(c,
                        "INSERT INTO access_password (id, hash, updated_at) VALUES (1, ?1, ?2) "
                        "ON CONFLICT(id) DO UPDATE SET hash = excluded.hash, updated_at = excluded.updated_at");
    db::row::bind_all(q, hash, core::now_text());
    q.exec();
    c.exec("DELETE FROM access_sessions");
    tx.commit();
  });
}

db::DbResult<std::int64_t> AccessStore::create_session(const std::string& secret_hash, const std::string& created_at,
                                                       const std::string& expires_at,
                                                       const std::string& client_address) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c,
                        "INSERT INTO access_sessions (secret_hash, created_at, expires_at, last_seen, client_address) "
                        "VALUES (?1, ?2, ?3, ?2, ?4)");
    db::row::bind_all(q, secret_hash, created_at, expires_at, client_address);
    q.exec();
    return c.getLastInsertRowid();
  });
}

db::DbResult<std::optional<SessionRow>> AccessStore::find_session(const std::string& secret_hash) {
  return db_->locked([&](SQLite::Database& c) -> std::optional<SessionRow> {
    SQLite::Statement q(c,
                        "SELECT id, created_at, expires_at, last_seen, client_address FROM access_sessions "
                        "WHERE secret_hash = ?1");
    q.bind(1, secret_hash);
    if (!q.executeStep()) return std::nullopt;
    return read_session(q);
  });
}

db::DbResult<void> AccessStore::touch_session(std::int64_t id, const std::string& expires_at,
                                              const std::string& last_seen) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE access_sessions SET expires_at = ?1, last_seen = ?2 WHERE id = ?3");
    db::row::bind_all(q, expires_at, last_seen, id);
    q.exec();
  });
}

db::DbResult<std::vector<SessionRow>> AccessStore::list_sessions() {
  return db_->locked([](SQLite::Database& c) {
    std::vector<SessionRow> out;
    SQLite::Statement q(c,
                        "SELECT id, created_at, expires_at, last_seen, client_address FROM access_sessions "
                        "ORDER BY created_at DESC, id DESC");
    while (q.executeStep()) out.push_back(read_session(q));
    return out;
  });
}

db::DbResult<bool> AccessStore::delete_session(std::int64_t id) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "DELETE FROM access_sessions WHERE id = ?1");
    q.bind(1, id);
    return q.exec() > 0;
  });
}

db::DbResult<void> AccessStore::delete_all_sessions() {
  return db_->locked([](SQLite::Database& c) { c.exec("DELETE FROM access_sessions"); });
}

db::DbResult<void> AccessStore::delete_sessions_expired_before(const std::string& time) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "DELETE FROM access_sessions WHERE expires_at < ?1");
    q.bind(1, time);
    q.exec();
  });
}

db::DbResult<std::int64_t> AccessStore::create_token(const std::string& name, const std::string& secret_hash,
                                                     const std::string& created_at) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "INSERT INTO access_tokens (name, secret_hash, created_at) VALUES (?1, ?2, ?3)");
    db::row::bind_all(q, name, secret_hash, created_at);
    q.exec();
    return c.getLastInsertRowid();
  });
}

db::DbResult<std::optional<TokenRow>> AccessStore::find_token(const std::string& secret_hash) {
  return db_->locked([&](SQLite::Database& c) -> std::optional<TokenRow> {
    SQLite::Statement q(c, "SELECT id, name, created_at, last_used FROM access_tokens WHERE secret_hash = ?1");
    q.bind(1, secret_hash);
    if (!q.executeStep()) return std::nullopt;
    return read_token(q);
  });
}

db::DbResult<void> AccessStore::touch_token(std::int64_t id, const std::string& time) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE access_tokens SET last_used = ?1 WHERE id = ?2");
    db::row::bind_all(q, time, id);
    q.exec();
  });
}

db::DbResult<std::vector<TokenRow>> AccessStore::list_tokens() {
  return db_->locked([](SQLite::Database& c) {
    std::vector<TokenRow> out;
    SQLite::Statement q(c, "SELECT id, name, created_at, last_used FROM access_tokens ORDER BY id");
    while (q.executeStep()) out.push_back(read_token(q));
    return out;
  });
}

db::DbResult<bool> AccessStore::delete_token(std::int64_t id) {
  return db_->locked([&](SQLite::Database& c) {
    SQLite::Statement q(c, "DELETE FROM access_tokens WHERE id = ?1");
    q.bind(1, id);
    return q.exec() > 0;
  });
}

}  // namespace tarvo::access
