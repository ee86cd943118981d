// What the database keeps of sign-in: the password's hash, the sessions and the
// API tokens (each secret only as its SHA-256). The tables are made on first use,
// so a database never used with a LAN listener keeps the plain schema.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace tarvo::access {

struct SessionRow {
  std::int64_t id = 0;
  std::string created_at;
  std::string expires_at;
  std::string last_seen;
  std::string client_address;
};

struct TokenRow {
  std::int64_t id = 0;
  std::string name;
  std::string created_at;
  std::optional<std::string> last_used;
};

class AccessStore {
 public:
  explicit AccessStore(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

  // Creates the tables when they are missing; leaves existing ones as they are.
  db::DbResult<void> ensure_schema();

  db::DbResult<std::optional<std::string>> password_hash();
  // Stores a new password hash and ends every session, in one lock period.
  db::DbResult<void> set_password_hash(const std::string& hash);

  db::DbResult<std::int64_t> create_session(const std::string& secret_hash, const std::string& created_at,
                                            const std::string& expires_at, const std::string& client_address);
  db::DbResult<std::optional<SessionRow>> find_session(const std::string& secret_hash);
  db::DbResult<void> touch_session(std::int64_t id, const std::string& expires_at, const std::string& last_seen);
  db::DbResult<std::vector<SessionRow>> list_sessions();
  // True when a session was there to end.
  db::DbResult<bool> delete_session(std::int64_t id);
  db::DbResult<void> delete_all_sessions();
  // Sessions past their expiry, removed at start and now and then.
  db::DbResult<void> delete_sessions_expired_before(const std::string& time);

  db::DbResult<std::int64_t> create_token(const std::string& name, const std::string& secret_hash,
                                          const std::string& created_at);
  db::DbResult<std::optional<TokenRow>> find_token(const std::string& secret_hash);
  db::DbResult<void> touch_token(std::int64_t id, const std::string& time);
  db::DbResult<std::vector<TokenRow>> list_tokens();
  db::DbResult<bool> delete_token(std::int64_t id);

 private:
  std::shared_ptr<db::Database> db_;
};

}  // namespace tarvo::access
