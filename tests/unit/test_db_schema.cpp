#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sqlite3.h>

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

// A file written by a build from before devices had a model: every row is kept
// and read, the column is added once, and from then on a model is stored and
// kept when a later scan heard none.
TEST(Schema, OlderDevicesTableGainsTheModelColumnAndKeepsItsRows) {
  TempDb t;
  {
    SQLite::Database old(t.file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    old.exec(R"SQL(
CREATE TABLE devices (
    id TEXT PRIMARY KEY, name TEXT, hostname TEXT, ip TEXT NOT NULL, mac TEXT NOT NULL, vendor TEXT,
    device_type TEXT DEFAULT 'unknown', is_blocked INTEGER DEFAULT 0, is_new INTEGER DEFAULT 1,
    first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, open_ports TEXT DEFAULT '[]');
INSERT INTO devices VALUES ('aabbcc000001', 'Den TV', 'den.lan', '192.168.1.20', 'AA:BB:CC:00:00:01', 'Acme', 'tv',
                            1, 0, '2025-01-01T00:00:00+00:00', '2025-02-01T00:00:00+00:00', '[80,443]');
INSERT INTO devices VALUES ('aabbcc000002', NULL, NULL, '192.168.1.21', 'AA:BB:CC:00:00:02', NULL, 'unknown',
                            0, 1, '2025-01-02T00:00:00+00:00', '2025-01-02T00:00:00+00:00', '[]');
CREATE TABLE device_custom_names (device_id TEXT PRIMARY KEY, custom_name TEXT NOT NULL, icon TEXT, notes TEXT,
                                  updated_at TEXT NOT NULL);
INSERT INTO device_custom_names VALUES ('aabbcc000001', 'Telly', NULL, NULL, 't');
)SQL");
  }
  for (int round = 0; round < 2; ++round) {  // the second open finds the column there
    auto db = open_database(t.file.string());
    ASSERT_TRUE(db) << db.error().message;
    auto all = (*db)->get_all_devices();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    const auto& tv = (*all)[0];
    EXPECT_EQ(tv.id, "aabbcc000001");
    EXPECT_EQ(tv.name, "Den TV");
    EXPECT_EQ(tv.vendor, "Acme");
    EXPECT_TRUE(tv.is_blocked);
    EXPECT_EQ(tv.open_ports, (std::vector<std::uint16_t>{80, 443}));
    EXPECT_EQ(tv.last_seen, "2025-02-01T00:00:00+00:00");
    EXPECT_FALSE(tv.model);
    EXPECT_EQ((*all)[1].id, "aabbcc000002");
    auto names = (*db)->get_custom_name("aabbcc000001");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->custom_name, "Telly");
  }
  auto db = open_database(t.file.string());
  ASSERT_TRUE(db);
  auto d = *(*db)->get_device("aabbcc000002");
  d.model = "Chromecast";
  ASSERT_TRUE((*db)->upsert_device(d));
  EXPECT_EQ((*db)->get_device("aabbcc000002")->model, "Chromecast");
  d.model.reset();  // a scan that did not hear the announcement
  ASSERT_TRUE((*db)->upsert_device(d));
  EXPECT_EQ((*db)->get_device("aabbcc000002")->model, "Chromecast");
  d.model = "Chromecast Ultra";
  ASSERT_TRUE((*db)->upsert_device(d));
  EXPECT_EQ((*db)->get_device("aabbcc000002")->model, "Chromecast Ultra");
  auto columns = (*db)->locked([](SQLite::Database& c) {
    return c.execAndGet("SELECT COUNT(*) FROM pragma_table_info('devices') WHERE name = 'model'").getInt();
  });
  ASSERT_TRUE(columns);
  EXPECT_EQ(*columns, 1);
}
