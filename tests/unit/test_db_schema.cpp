#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "db/database.hpp"

using namespace tarvo::db;
namespace fs = std::filesystem;

namespace {

struct TempDb {
  fs::path dir = fs::temp_directory_path() / fs::path("tarvo-schema-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  fs::path file = dir / "t.db";
  TempDb() { fs::create_directories(dir); }
  ~TempDb() { fs::remove_all(dir); }
};

std::set<std::string> names(Database& db, const char* type) {
  auto r = db.locked([&](SQLite::Database& c) {
    std::set<std::string> out;
    SQLite::Statement q(c, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    q.bind(1, type);
    while (q.executeStep()) out.insert(q.getColumn(0).getString());
    return out;
  });
  return r ? *r : std::set<std::string>{};
}

}  // namespace

TEST(Schema, FreshFileHasTablesAndIndexes) {
  TempDb t;
  auto db = open_database(t.file.string());
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(names(**db, "table"),
            (std::set<std::string>{"devices", "speedtests", "security_scores", "vulnerabilities", "settings",
                                   "device_events", "alerts", "device_custom_names", "cloud_auth", "cloud_sync"}));
  EXPECT_EQ(names(**db, "index"),
            (std::set<std::string>{"idx_device_events_time", "idx_device_events_device", "idx_alerts_unread"}));
}

TEST(Schema, ReopenKeepsRowsAndConstraintsHold) {
  TempDb t;
  {
    auto db = open_database(t.file.string());
    ASSERT_TRUE(db);
    auto w = (*db)->locked([](SQLite::Database& c) {
      c.exec("INSERT INTO settings (key, value) VALUES ('app_settings', '{}')");
      // Foreign keys stay unenforced: an event for an unknown device is fine.
      c.exec("INSERT INTO device_events (device_id, event_type, timestamp) VALUES ('nobody', 'joined', 't')");
    });
    ASSERT_TRUE(w) << w.error().message;
    auto bad = (*db)->locked([](SQLite::Database& c) {
      c.exec("INSERT INTO cloud_auth (id, access_token, refresh_token, updated_at) VALUES (2, 'a', 'r', 't')");
    });
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("CHECK"), std::string::npos) << bad.error().message;
    auto def = (*db)->locked([](SQLite::Database& c) {
      c.exec("INSERT INTO devices (id, ip, mac, first_seen, last_seen) VALUES ('d', '1.2.3.4', 'm', 't', 't')");
      SQLite::Statement q(c, "SELECT device_type, is_blocked, is_new, open_ports FROM devices WHERE id = 'd'");
      q.executeStep();
      return q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" + q.getColumn(2).getString() + "|" +
             q.getColumn(3).getString();
    });
    ASSERT_TRUE(def);
    EXPECT_EQ(*def, "unknown|0|1|[]");
  }
  auto again = open_database(t.file.string());
  ASSERT_TRUE(again);
  auto n = (*again)->locked([](SQLite::Database& c) {
    return c.execAndGet("SELECT (SELECT COUNT(*) FROM settings) + (SELECT COUNT(*) FROM device_events) + "
                        "(SELECT COUNT(*) FROM devices)")
        .getInt();
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
}

TEST(Schema, UnopenableOrForeignFilesFail) {
  TempDb t;
  EXPECT_FALSE(open_database((t.dir / "missing-dir" / "x.db").string()));
  fs::path junk = t.dir / "junk.db";
  {
    FILE* f = std::fopen(junk.string().c_str(), "wb");
    std::string text(4096, 'x');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  auto r = open_database(junk.string());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  // SQLite URI names are accepted.
  auto mem = open_database("file:schema-test?mode=memory");
  EXPECT_TRUE(mem) << (mem ? "" : mem.error().message);
}
