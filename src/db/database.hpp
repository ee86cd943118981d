// Database: the one SQLite connection, its lock, the schema and every store operation.
//
// Every store operation takes the lock, runs its statement(s), reads the rows and
// releases the lock; none calls another while holding it.
#pragma once
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/device.hpp"
#include "model/records.hpp"

namespace tarvo::db {

struct DbError {
  std::string message;
};
template <class T>
using DbResult = std::expected<T, DbError>;

class Database;
std::expected<std::shared_ptr<Database>, DbError> open_database(const std::string& path);

// A mutex that hands itself to waiters in arrival order, so no caller can be
// overtaken again and again while many wait for the one connection.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock l(m_);
    std::uint64_t ticket = next_++;
    if (ticket != serving_) cv_.wait(l, [&] { return ticket == serving_; });
  }
  void unlock() {
    {
      std::lock_guard l(m_);
      ++serving_;
      if (next_ == serving_) return;  // nobody waits
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

class Database {
 public:
  explicit Database(std::unique_ptr<SQLite::Database> conn) : conn_(std::move(conn)) {}

  // Runs fn(connection) as one lock period; SQLite's exceptions become DbError.
  template <class F>
  auto locked(F&& fn) -> DbResult<std::invoke_result_t<F, SQLite::Database&>> {
    using R = std::invoke_result_t<F, SQLite::Database&>;
    std::lock_guard lock(mutex_);
    try {
      if constexpr (std::is_void_v<R>) {
        fn(*conn_);
        return {};
      } else {
        return fn(*conn_);
      }
    } catch (const std::exception& e) {
      return std::unexpected(DbError{e.what()});
    }
  }

  // Devices.
  DbResult<void> upsert_device(const model::Device& d);
  DbResult<std::vector<model::Device>> get_all_devices();
  std::optional<model::Device> get_device(const std::string& id);
  DbResult<void> set_device_blocked(bool blocked, const std::string& id);
  DbResult<void> update_device_last_seen(const std::string& time, const std::string& id);
  // Devices stored without a maker, for a lookup in newer tables.
  DbResult<std::vector<model::Device>> get_devices_without_vendor();
  // Names each listed device still without a maker, and types it where its stored
  // type is "unknown", in one transaction; returns how many rows were named.
  struct DeviceVendor {
    std::string id;
    std::string vendor;
    model::DeviceType type;
  };
  DbResult<std::size_t> set_device_vendors(const std::vector<DeviceVendor>& named);

  // Device events.
  DbResult<void> add_device_event(const std::string& device_id, const std::string& event_type,
                                  const std::optional<std::string>& details);
  DbResult<std::vector<model::DeviceEvent>> get_device_events(const std::string& device_id, std::int64_t limit);
  DbResult<std::vector<model::DeviceEvent>> get_events_since(const std::string& since);

  // Alerts.
  DbResult<void> create_alert(const std::string& alert_type, const std::string& title, const std::string& message,
                              const std::optional<std::string>& device_id, const std::string& severity);
  DbResult<std::vector<model::Alert>> get_alerts(bool unread_only, std::int64_t limit);
  DbResult<std::int64_t> get_unread_alert_count();
  DbResult<void> mark_alert_read(std::int64_t id);
  DbResult<void> mark_all_alerts_read();

  // User labels.
  DbResult<void> set_custom_name(const std::string& device_id, const std::string& custom_name,
                                 const std::optional<std::string>& icon, const std::optional<std::string>& notes);
  std::optional<model::DeviceCustomName> get_custom_name(const std::string& device_id);
  DbResult<std::vector<model::DeviceCustomName>> get_all_custom_names();

  // Speed tests.
  DbResult<void> save_speed_test(double download, double upload, double ping, double jitter, const std::string& server,
                                 const std::string& timestamp);
  DbResult<std::vector<model::SpeedTestResult>> get_speed_test_history(std::int64_t limit);

  // Security.
  DbResult<void> save_security_score(std::uint8_t score, const std::string& grade, const std::string& checks_json,
                                     const std::string& timestamp);
  std::optional<model::StoredSecurityScore> get_latest_security_score();
  DbResult<std::vector<model::Vulnerability>> get_vulnerabilities();

  // Settings.
  DbResult<void> save_settings(const std::string& json_text);
  std::optional<std::string> get_settings();

  // Notification feed and the sinks' delivery cursors (key/value rows of `settings`).
  DbResult<std::optional<std::string>> get_setting_value(const std::string& key);
  DbResult<void> set_setting_value(const std::string& key, const std::string& value);
  // The first "joined"/"left" event and the first "new_device" alert after an id, by id.
  DbResult<std::optional<model::DeviceEvent>> next_presence_event(std::int64_t after_id);
  DbResult<std::optional<model::Alert>> next_new_device_alert(std::int64_t after_id);
  // The highest event and alert ids stored (0 when none).
  DbResult<std::pair<std::int64_t, std::int64_t>> last_event_and_alert_ids();

  // Cloud.
  DbResult<void> save_cloud_auth(const std::string& access_token, const std::string& refresh_token);
  std::optional<std::pair<std::string, std::string>> load_cloud_auth();
  DbResult<void> clear_cloud_auth();
  DbResult<void> update_last_sync(const std::string& time);
  std::optional<std::string> get_last_sync();
  DbResult<void> set_sync_enabled(bool enabled);
  bool get_sync_enabled();

 private:
  FifoMutex mutex_;
  std::unique_ptr<SQLite::Database> conn_;
};

}  // namespace tarvo::db
