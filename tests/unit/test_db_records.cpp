// Event, alert, label, speed-test, security, settings and cloud stores.
#include <gtest/gtest.h>

#include "core/time_text.hpp"
#include "db_test_fixture.hpp"
#include "platform/data_protection.hpp"

using namespace tarvo;

namespace {

class RecordStore : public test::DbTest {
 protected:
  void event_at(const std::string& device, const std::string& ts, const std::string& type = "joined") {
    exec("INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES ('" + device + "', '" + type +
         "', NULL, '" + ts + "')");
  }
  void alert_at(const std::string& ts, int is_read) {
    exec("INSERT INTO alerts (alert_type, title, message, device_id, severity, is_read, timestamp) VALUES "
         "('new_device', 't', 'm', NULL, 'info', " +
         std::to_string(is_read) + ", '" + ts + "')");
  }
};

std::vector<std::int64_t> ids_of(const std::vector<model::DeviceEvent>& v) {
  std::vector<std::int64_t> out;
  for (const auto& e : v) out.push_back(e.id);
  return out;
}
std::vector<std::int64_t> ids_of(const std::vector<model::Alert>& v) {
  std::vector<std::int64_t> out;
  for (const auto& a : v) out.push_back(a.id);
  return out;
}

}  // namespace

// ---- events ----------------------------------------------------------------

TEST_F(RecordStore, EventsStampedNowNewestFirstWithLimit) {
  ASSERT_TRUE(db->add_device_event("dev", "renamed", std::string("Renamed to: Box")));
  ASSERT_TRUE(db->add_device_event("other", "joined", std::nullopt));
  auto evs = db->get_device_events("dev", 100);
  ASSERT_TRUE(evs);
  ASSERT_EQ(evs->size(), 1u);
  EXPECT_EQ((*evs)[0].event_type, "renamed");
  EXPECT_EQ((*evs)[0].details, "Renamed to: Box");
  EXPECT_TRUE(core::parse_time((*evs)[0].timestamp)) << (*evs)[0].timestamp;
  EXPECT_TRUE((*evs)[0].timestamp.ends_with("+00:00"));
  EXPECT_EQ(model::to_json((*evs)[0]).dump(),
            R"({"id":1,"deviceId":"dev","eventType":"renamed","details":"Renamed to: Box","timestamp":")" +
                (*evs)[0].timestamp + "\"}");
  EXPECT_EQ(db->get_device_events("other", 100)->at(0).details, std::nullopt);

  // Stored out of time order: the answer follows the timestamp text, not the id.
  event_at("mix", "2025-01-01T10:00:02+00:00");  // id 3
  event_at("mix", "2025-01-01T10:00:01+00:00");  // id 4
  event_at("mix", "2025-01-01T10:00:03+00:00");  // id 5
  EXPECT_EQ(ids_of(*db->get_device_events("mix", 100)), (std::vector<std::int64_t>{5, 3, 4}));
  EXPECT_EQ(ids_of(*db->get_device_events("mix", 2)), (std::vector<std::int64_t>{5, 3}));
  EXPECT_TRUE(db->get_device_events("mix", 0)->empty());
  EXPECT_TRUE(db->get_device_events("MIX", 100)->empty());
}

TEST_F(RecordStore, EventsSinceCompareAsText) {
  event_at("d", "2025-01-01T10:00:00+00:00");
  event_at("d", "2025-01-01T10:00:00.5+00:00");
  event_at("d", "2025-01-01T09:59:59.999+00:00");
  event_at("e", "2025-01-02T00:00:00+00:00");
  auto since = db->get_events_since("2025-01-01T10:00:00+00:00");
  ASSERT_TRUE(since);
  // The fractional event of the same second is later than the whole second.
  EXPECT_EQ(ids_of(*since), (std::vector<std::int64_t>{4, 2}));
  EXPECT_TRUE(db->get_events_since("2026-01-01T00:00:00+00:00")->empty());
  EXPECT_EQ(db->get_events_since("0000-01-01T00:00:00+00:00")->size(), 4u);
}

TEST_F(RecordStore, EventRowRule) {
  event_at("d", "2025-01-01T10:00:01+00:00");
  event_at("d", "2025-01-01T10:00:02+00:00");
  event_at("d", "2025-01-01T10:00:03+00:00");
  event_at("d", "2025-01-01T10:00:04+00:00");
  exec("UPDATE device_events SET event_type = X'00' WHERE id = 2");
  exec("UPDATE device_events SET details = 42 WHERE id = 3");  // TEXT affinity stores it as text
  exec("UPDATE device_events SET details = X'01' WHERE id = 4");
  EXPECT_EQ(ids_of(*db->get_device_events("d", 100)), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(ids_of(*db->get_events_since("")), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(db->get_device_events("d", 100)->at(0).details, "42");
  exec("DROP TABLE device_events");
  EXPECT_FALSE(db->get_device_events("d", 100));
  EXPECT_FALSE(db->get_events_since(""));
  EXPECT_FALSE(db->add_device_event("d", "joined", std::nullopt));
}

// ---- alerts ----------------------------------------------------------------

TEST_F(RecordStore, AlertsListCountAndMarkRead) {
  ASSERT_TRUE(db->create_alert("new_device", "New device", "Found Box", std::string("dev"), "warning"));
  auto one = db->get_alerts(false, 50);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  const auto& a = (*one)[0];
  EXPECT_EQ(model::to_json(a).dump(),
            R"({"id":1,"alertType":"new_device","title":"New device","message":"Found Box","deviceId":"dev",)"
            R"("severity":"warning","isRead":false,"timestamp":")" +
                a.timestamp + "\"}");
  ASSERT_TRUE(db->create_alert("security", "t", "m", std::nullopt, "info"));
  EXPECT_EQ(db->get_alerts(false, 50)->at(0).device_id, std::nullopt);

  alert_at("2020-01-01T00:00:00+00:00", 1);  // id 3, read and old
  alert_at("2099-01-01T00:00:00+00:00", 0);  // id 4, unread and newest
  EXPECT_EQ(ids_of(*db->get_alerts(false, 50)), (std::vector<std::int64_t>{4, 2, 1, 3}));
  EXPECT_EQ(ids_of(*db->get_alerts(true, 50)), (std::vector<std::int64_t>{4, 2, 1}));
  EXPECT_EQ(ids_of(*db->get_alerts(true, 2)), (std::vector<std::int64_t>{4, 2}));
  EXPECT_TRUE(db->get_alerts(true, 0)->empty());
  EXPECT_EQ(*db->get_unread_alert_count(), 3);

  ASSERT_TRUE(db->mark_alert_read(2));
  ASSERT_TRUE(db->mark_alert_read(2));
  ASSERT_TRUE(db->mark_alert_read(999)) << "an unknown id is not an error";
  ASSERT_TRUE(db->mark_alert_read(-5));
  EXPECT_EQ(*db->get_unread_alert_count(), 2);
  EXPECT_TRUE(db->get_alerts(false, 50)->at(1).is_read);

  ASSERT_TRUE(db->mark_all_alerts_read());
  EXPECT_EQ(*db->get_unread_alert_count(), 0);
  EXPECT_TRUE(db->get_alerts(true, 50)->empty());
  EXPECT_EQ(db->get_alerts(false, 50)->size(), 4u);
}

TEST_F(RecordStore, AlertRowRule) {
  for (int i = 1; i <= 5; ++i) alert_at("2025-01-01T00:00:0" + std::to_string(i) + "+00:00", 0);
  exec("UPDATE alerts SET is_read = NULL WHERE id = 2");
  exec("UPDATE alerts SET severity = NULL WHERE id = 3");
  exec("UPDATE alerts SET device_id = X'01' WHERE id = 4");
  exec("UPDATE alerts SET is_read = 9 WHERE id = 5");
  auto all = db->get_alerts(false, 50);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), (std::vector<std::int64_t>{5, 1}));
  EXPECT_TRUE(all->at(0).is_read) << "any non-zero flag reads as true";
  EXPECT_EQ(count("SELECT COUNT(*) FROM alerts"), 5) << "the unreadable rows stay stored";
  exec("DROP TABLE alerts");
  EXPECT_FALSE(db->get_alerts(false, 50));
  EXPECT_FALSE(db->get_unread_alert_count());
  EXPECT_FALSE(db->mark_alert_read(1));
  EXPECT_FALSE(db->mark_all_alerts_read());
  EXPECT_FALSE(db->create_alert("a", "t", "m", std::nullopt, "info"));
}

// ---- user labels -----------------------------------------------------------

TEST_F(RecordStore, CustomNameKeepsIconAndNotesUnlessGiven) {
  EXPECT_FALSE(db->get_custom_name("dev"));
  ASSERT_TRUE(db->set_custom_name("dev", "Box", std::string("tv"), std::string("in the hall")));
  auto n = db->get_custom_name("dev");
  ASSERT_TRUE(n);
  EXPECT_EQ(model::to_json(*n).dump(), R"({"deviceId":"dev","customName":"Box","icon":"tv","notes":"in the hall",)"
                                    R"("updatedAt":")" + n->updated_at + "\"}");

  exec("UPDATE device_custom_names SET updated_at = 'old'");
  ASSERT_TRUE(db->set_custom_name("dev", "Box 2", std::nullopt, std::nullopt));
  n = db->get_custom_name("dev");
  EXPECT_EQ(n->custom_name, "Box 2");
  EXPECT_EQ(n->icon, "tv");
  EXPECT_EQ(n->notes, "in the hall");
  EXPECT_NE(n->updated_at, "old");

  ASSERT_TRUE(db->set_custom_name("dev", "Box 3", std::string("lamp"), std::nullopt));
  n = db->get_custom_name("dev");
  EXPECT_EQ(n->icon, "lamp");
  EXPECT_EQ(n->notes, "in the hall");

  ASSERT_TRUE(db->set_custom_name("fresh", "F", std::nullopt, std::nullopt));
  EXPECT_EQ(db->get_custom_name("fresh")->icon, std::nullopt);
  EXPECT_FALSE(db->get_custom_name("Fresh"));

  exec("UPDATE device_custom_names SET custom_name = X'00' WHERE device_id = 'fresh'");
  EXPECT_FALSE(db->get_custom_name("fresh")) << "an unreadable row reads as nothing";
}

// Texts another program wrote that are not UTF-8 keep their rows, read lossily.
TEST_F(RecordStore, InvalidUtf8TextIsReadLossily) {
  const std::string bad = "CAST(X'6F6BFF' AS TEXT)";  // "ok" then a lone 0xFF
  const std::string read = "ok\xEF\xBF\xBD";
  event_at("dev", "2025-01-01T00:00:00+00:00");
  exec("UPDATE device_events SET details = " + bad + ", event_type = " + bad);
  alert_at("2025-01-01T00:00:00+00:00", 0);
  exec("UPDATE alerts SET title = " + bad + ", message = " + bad);
  ASSERT_TRUE(db->set_custom_name("dev", "Box", std::string("lamp"), std::nullopt));
  exec("UPDATE device_custom_names SET custom_name = " + bad + ", icon = " + bad);

  auto events = db->get_events_since("2000-01-01");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().details, read);
  EXPECT_EQ(events->front().event_type, read);
  auto alerts = db->get_alerts(false, 10);
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ(alerts->front().title, read);
  EXPECT_EQ(alerts->front().message, read);
  auto name = db->get_custom_name("dev");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->custom_name, read);
  EXPECT_EQ(name->icon, read);
}

// ---- speed tests -----------------------------------------------------------

TEST_F(RecordStore, SpeedTestHistoryNewestByIdWithRowRule) {
  for (int i = 1; i <= 12; ++i)
    ASSERT_TRUE(db->save_speed_test(i * 1.5, i, 10.25, 0.5, "Cloudflare", "2025-01-01T00:00:00+00:00"));
  auto h = db->get_speed_test_history(10);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 10u);
  EXPECT_DOUBLE_EQ(h->front().download, 18.0);
  EXPECT_DOUBLE_EQ(h->back().download, 4.5);
  EXPECT_EQ(model::to_json(h->front()).dump(),
            R"({"download":18.0,"upload":12.0,"ping":10.25,"jitter":0.5,"server":"Cloudflare",)"
            R"("timestamp":"2025-01-01T00:00:00+00:00"})");

  exec("INSERT INTO speedtests (download, upload, ping, jitter, server, timestamp) VALUES (7, 1, 1, 1, 's', 't')");
  exec("INSERT INTO speedtests (download, upload, ping, jitter, server, timestamp) VALUES ('fast', 1, 1, 1, 's', 't')");
  exec("INSERT INTO speedtests (download, upload, ping, jitter, server, timestamp) VALUES (1, 1, 1, 1, X'00', 't')");
  h = db->get_speed_test_history(3);
  ASSERT_EQ(h->size(), 1u) << "the two unreadable newest rows are left out";
  EXPECT_DOUBLE_EQ(h->front().download, 7.0) << "an INTEGER value reads as a float";
}

// ---- security --------------------------------------------------------------

TEST_F(RecordStore, LatestSecurityScore) {
  EXPECT_FALSE(db->get_latest_security_score());
  ASSERT_TRUE(db->save_security_score(40, "D", "[]", "t1"));
  ASSERT_TRUE(db->save_security_score(255, "A", R"([{"id":"x"}])", "t2"));
  auto s = db->get_latest_security_score();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->score, 255);
  EXPECT_EQ(s->grade, "A");
  EXPECT_EQ(s->checks, R"([{"id":"x"}])");
  // The newest row decides, even when it cannot be read.
  for (const char* score : {"300", "-1", "'ninety'", "X'00'", "2.5", "'90'"}) {
    SCOPED_TRACE(score);
    exec(std::string("INSERT INTO security_scores (score, grade, checks, timestamp) VALUES (0, 'F', '[]', 't')"));
    exec(std::string("UPDATE security_scores SET score = ") + score +
         " WHERE id = (SELECT MAX(id) FROM security_scores)");
    auto bad = db->get_latest_security_score();
    // '90' is stored as INTEGER 90 by the column's affinity, so it reads.
    EXPECT_EQ(bad.has_value(), std::string(score) == "'90'");
  }
}

TEST_F(RecordStore, VulnerabilitiesUnresolvedWithSeverityWords) {
  struct Case {
    const char* id;
    const char* severity;
    const char* cve;
    const char* resolved;
    const char* listed_as;  // nullptr: not listed
  };
  const std::vector<Case> cases = {
      {"v1", "'critical'", "'CVE-2024-1'", "0", "critical"},
      {"v2", "'high'", "NULL", "0", "high"},
      {"v3", "'medium'", "NULL", "0", "medium"},
      {"v4", "'low'", "NULL", "0", "low"},
      {"v5", "'Critical'", "NULL", "0", "info"},
      {"v6", "'CRITICAL'", "NULL", "0", "info"},
      {"v7", "''", "NULL", "0", "info"},
      {"v8", "'severe'", "NULL", "0", "info"},
      {"v9", "'high'", "NULL", "1", nullptr},
      {"v10", "'high'", "NULL", "NULL", nullptr},
      {"v11", "'high'", "X'00'", "0", nullptr},
      {"v12", "X'00'", "NULL", "0", nullptr},
  };
  for (const auto& c : cases)
    exec(std::string("INSERT INTO vulnerabilities (id, device_id, cve_id, severity, title, description, "
                     "recommendation, detected_at, is_resolved) VALUES ('") +
         c.id + "', 'dev', " + c.cve + ", " + c.severity + ", 'T', 'D', 'R', '2025-01-01', " + c.resolved + ")");
  auto v = db->get_vulnerabilities();
  ASSERT_TRUE(v);
  std::vector<std::pair<std::string, std::string>> got, want;
  for (const auto& x : *v) got.emplace_back(x.id, x.severity);
  for (const auto& c : cases)
    if (c.listed_as) want.emplace_back(c.id, c.listed_as);
  EXPECT_EQ(got, want);
  EXPECT_EQ(model::to_json(v->at(0)).dump(),
            R"({"id":"v1","deviceId":"dev","cveId":"CVE-2024-1","severity":"critical","title":"T",)"
            R"("description":"D","recommendation":"R","detectedAt":"2025-01-01","isResolved":false})");
  EXPECT_TRUE(model::to_json(v->at(1))["cveId"].is_null());
}

// ---- settings --------------------------------------------------------------

TEST_F(RecordStore, SettingsSingleDocument) {
  EXPECT_FALSE(db->get_settings());
  ASSERT_TRUE(db->save_settings(R"({"a":1})"));
  ASSERT_TRUE(db->save_settings(R"({"a":2})"));
  EXPECT_EQ(db->get_settings(), R"({"a":2})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(text_of("SELECT key FROM settings"), "app_settings");
  exec("UPDATE settings SET value = X'00'");
  EXPECT_FALSE(db->get_settings());
}

// ---- cloud -----------------------------------------------------------------

TEST_F(RecordStore, CloudTokensNeverStoredPlain) {
  EXPECT_FALSE(db->load_cloud_auth());
  ASSERT_TRUE(db->save_cloud_auth("access-secret-123", "refresh-secret-456"));
  const std::string stored_access = text_of("SELECT access_token FROM cloud_auth WHERE id = 1");
  const std::string stored_refresh = text_of("SELECT refresh_token FROM cloud_auth WHERE id = 1");
  for (const auto& s : {stored_access, stored_refresh}) {
    EXPECT_TRUE(platform::is_protected(s)) << s;
    EXPECT_EQ(s.find("secret"), std::string::npos) << s;
  }
  EXPECT_TRUE(core::parse_time(text_of("SELECT updated_at FROM cloud_auth")));
  auto loaded = db->load_cloud_auth();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first, "access-secret-123");
  EXPECT_EQ(loaded->second, "refresh-secret-456");

  // A second save replaces row 1.
  ASSERT_TRUE(db->save_cloud_auth("a2", "r2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_auth"), 1);
  EXPECT_EQ(db->load_cloud_auth()->first, "a2");

  ASSERT_TRUE(db->clear_cloud_auth());
  EXPECT_FALSE(db->load_cloud_auth());
  ASSERT_TRUE(db->clear_cloud_auth()) << "clearing nothing is fine";
}

TEST_F(RecordStore, LegacyPlainTokensReadThenRewrittenProtected) {
  exec("INSERT INTO cloud_auth (id, access_token, refresh_token, updated_at) VALUES (1, 'old-a', 'old-r', 't')");
  auto loaded = db->load_cloud_auth();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::pair<std::string, std::string>{"old-a", "old-r"}));
  ASSERT_TRUE(db->save_cloud_auth(loaded->first, loaded->second));
  EXPECT_TRUE(platform::is_protected(text_of("SELECT access_token FROM cloud_auth")));
  EXPECT_TRUE(platform::is_protected(text_of("SELECT refresh_token FROM cloud_auth")));
  EXPECT_EQ(db->load_cloud_auth(), loaded);
}

TEST_F(RecordStore, CloudSyncRowKeepsTheOtherColumn) {
  EXPECT_FALSE(db->get_last_sync());
  EXPECT_FALSE(db->get_sync_enabled());
  ASSERT_TRUE(db->update_last_sync("2025-05-05T05:05:05+00:00"));
  EXPECT_EQ(text_of("SELECT enabled FROM cloud_sync WHERE id = 1"), "0");
  EXPECT_FALSE(db->get_sync_enabled());
  ASSERT_TRUE(db->set_sync_enabled(true));
  EXPECT_TRUE(db->get_sync_enabled());
  EXPECT_EQ(db->get_last_sync(), "2025-05-05T05:05:05+00:00");
  ASSERT_TRUE(db->update_last_sync("2025-06-06T06:06:06+00:00"));
  EXPECT_TRUE(db->get_sync_enabled());
  EXPECT_EQ(db->get_last_sync(), "2025-06-06T06:06:06+00:00");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync"), 1);
  ASSERT_TRUE(db->set_sync_enabled(false));
  EXPECT_FALSE(db->get_sync_enabled());

  exec("DELETE FROM cloud_sync");
  ASSERT_TRUE(db->set_sync_enabled(true));
  EXPECT_FALSE(db->get_last_sync()) << "a NULL last_sync reads as nothing";
  exec("UPDATE cloud_sync SET enabled = NULL");
  EXPECT_FALSE(db->get_sync_enabled());
  exec("UPDATE cloud_sync SET enabled = 'yes'");
  EXPECT_FALSE(db->get_sync_enabled());
  exec("DROP TABLE cloud_sync");
  EXPECT_FALSE(db->get_sync_enabled());
  EXPECT_FALSE(db->get_last_sync());
  EXPECT_FALSE(db->set_sync_enabled(true));
  EXPECT_FALSE(db->update_last_sync("t"));
}
