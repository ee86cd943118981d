// The monitoring cycle against a temporary database, with scripted scans.
#include <boost/asio.hpp>

#include "test_autoscan_fixture.hpp"

using namespace autoscan_test;
using tarvo::autoscan::CycleState;
using tarvo::autoscan::run_scan_cycle;
using Rows = std::vector<std::string>;

namespace {


struct CycleTest : ::testing::Test {
  TempDb t;
  ScriptedScan scan;
  CycleState state;
  FakeClock clock{at(kT0)};
  std::shared_ptr<CaptureSink> log = capture_log();

  void run_cycle(std::vector<Device> found) {
    scan.push(std::move(found));
    boost::asio::io_context ioc;
    std::exception_ptr error;
    boost::asio::co_spawn(ioc, run_scan_cycle(t.db, scan.source(), state, clock.clock()),
                          [&](std::exception_ptr e) { error = e; });
    ioc.run();
    if (error) std::rethrow_exception(error);
  }

  Rows rows(const std::string& sql) {
    auto r = t.db->locked([&](SQLite::Database& c) {
      Rows out;
      SQLite::Statement q(c, sql);
      while (q.executeStep()) {
        std::string line;
        for (int i = 0; i < q.getColumnCount(); ++i) {
          if (i) line += "|";
          line += q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString();
        }
        out.push_back(line);
      }
      return out;
    });
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  Rows events() { return rows("SELECT device_id, event_type, details FROM device_events ORDER BY id"); }
  Rows alerts() {
    return rows("SELECT alert_type, title, message, device_id, severity, is_read FROM alerts ORDER BY id");
  }
  std::string device_row(const std::string& id) {
    auto r = rows("SELECT name, last_seen, is_new FROM devices WHERE id = '" + id + "'");
    return r.empty() ? "none" : r[0];
  }
  // Every insert or full save of a device row; a last-seen refresh does not count.
  void count_saves() {
    t.exec("CREATE TABLE saves (n INTEGER)");
    t.exec("CREATE TRIGGER s1 AFTER INSERT ON devices BEGIN INSERT INTO saves VALUES (1); END");
    t.exec("CREATE TRIGGER s2 AFTER UPDATE OF open_ports ON devices BEGIN INSERT INTO saves VALUES (1); END");
  }
  long long saves_and_reset() {
    long long n = t.count("SELECT COUNT(*) FROM saves");
    t.exec("DELETE FROM saves");
    return n;
  }
};

}  // namespace

TEST_F(CycleTest, FirstCycleAfterStartTreatsStoredDevicesAsReturning) {
  ASSERT_TRUE(t.db->upsert_device(dev("aa", "10.0.0.2", "Laptop")));
  ASSERT_TRUE(t.db->upsert_device(dev("bb", "10.0.0.3", std::nullopt, "tv.lan")));
  count_saves();
  auto a = dev("aa", "10.0.0.2", "Laptop");
  auto b = dev("bb", "10.0.0.3", std::nullopt, "tv.lan");
  a.last_seen = b.last_seen = "2025-03-01T09:59:58+00:00";
  clock.set(at("2025-03-01T10:00:05.5+00:00"));
  run_cycle({a, b});

  EXPECT_EQ(alerts(), Rows{});
  EXPECT_EQ(events(), (Rows{"aa|joined|Device came back online", "bb|joined|Device came back online"}));
  // The refresh after the save stamps the cycle's own time.
  EXPECT_EQ(device_row("aa"), "Laptop|2025-03-01T10:00:05.500+00:00|0");
  EXPECT_EQ(device_row("bb"), "NULL|2025-03-01T10:00:05.500+00:00|0");
  EXPECT_EQ(saves_and_reset(), 2);
  EXPECT_EQ(state.known_devices->get(), (std::set<std::string>{"aa", "bb"}));
  EXPECT_EQ(state.total_scans->get(), 1u);
  EXPECT_EQ(state.last_scan->get(), std::optional<std::string>("2025-03-01T10:00:05.500+00:00"));
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 2 devices online, 2 new, 0 left"});

  // The next cycle: nothing arrives, nothing departs, each device saved once more.
  run_cycle({a, b});
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(saves_and_reset(), 2);
  EXPECT_EQ(state.total_scans->get(), 2u);
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 2 devices online, 0 new, 0 left"});
}

TEST_F(CycleTest, DeviceNeverStoredRaisesOneAlertAndOneEventWithTheSameMessage) {
  struct Case {
    const char* what;
    std::optional<std::string> name, hostname, vendor;
    const char* message;
  } cases[] = {
      {"all known", "Printer", "prn.lan", "HP", "New device joined: Printer (10.0.0.9) - HP"},
      {"hostname only", std::nullopt, "nas.lan", std::nullopt, "New device joined: nas.lan (10.0.0.9) - Unknown vendor"},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt,
       "New device joined: Unknown Device (10.0.0.9) - Unknown vendor"},
      {"empty texts count as present", "", "h.lan", "", "New device joined:  (10.0.0.9) - "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = "new-" + std::to_string(n++);
    state.known_devices->set({});
    t.exec("DELETE FROM alerts; DELETE FROM device_events;");
    log->take();
    run_cycle({dev(id, "10.0.0.9", c.name, c.hostname, c.vendor)});
    EXPECT_EQ(alerts(), Rows{std::string("new_device|New Device Detected|") + c.message + "|" + id + "|info|0"});
    EXPECT_EQ(events(), Rows{id + "|joined|" + c.message});
    EXPECT_EQ(log->take(), (Rows{"INFO New device detected: " + id + " (10.0.0.9)",
                                 "INFO Auto-scan complete: 1 devices online, 1 new, 0 left"}));
    EXPECT_EQ(device_row(id).substr(device_row(id).size() - 2), "|1");  // stored once: still new

    // Seen again: neither new nor departed, and no second alert.
    run_cycle({dev(id, "10.0.0.9", c.name, c.hostname, c.vendor)});
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(device_row(id).back(), '0');
  }
}

TEST_F(CycleTest, DepartureWritesLeftWithTheStoredNameAndReturnIsNoAlert) {
  count_saves();
  run_cycle({dev("aa", "10.0.0.2", "Phone"), dev("bb", "10.0.0.3", "Old name")});
  EXPECT_EQ(saves_and_reset(), 2);
  std::string b_before = device_row("bb");
  log->take();

  // bb missing once is enough to depart.
  clock.set(at("2025-03-01T10:05:00+00:00"));
  run_cycle({dev("aa", "10.0.0.2", "Phone")});
  EXPECT_EQ(saves_and_reset(), 1);
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2], "bb|left|Old name went offline");
  EXPECT_EQ(device_row("bb"), b_before);  // the row is not touched
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 1 devices online, 0 new, 1 left"});

  // Back with another name: the stored row was read, so it is a return, not a new device;
  // the stored name stays and the departure text would still use it.
  clock.set(at("2025-03-01T10:10:00+00:00"));
  run_cycle({dev("aa", "10.0.0.2", "Phone"), dev("bb", "10.0.0.7", "New name")});
  EXPECT_EQ(saves_and_reset(), 2);
  ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[3], "bb|joined|Device came back online");
  EXPECT_EQ(alerts().size(), 2u);
  EXPECT_EQ(device_row("bb"), "Old name|2025-03-01T10:10:00+00:00|0");
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 2 devices online, 1 new, 0 left"});

  run_cycle({dev("aa", "10.0.0.2", "Phone")});
  EXPECT_EQ(events().back(), "bb|left|Old name went offline");
}

TEST_F(CycleTest, DepartedDeviceWithoutARowWritesNothing) {
  run_cycle({dev("aa", "10.0.0.2"), dev("bb", "10.0.0.3")});
  t.exec("DELETE FROM devices WHERE id = 'aa'");
  log->take();
  run_cycle({});
  EXPECT_EQ(events().back(), "bb|left|Unknown Device went offline");
  EXPECT_EQ(events().size(), 3u);  // two joins, one departure: none for aa
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 0 devices online, 0 new, 2 left"});
  EXPECT_TRUE(state.known_devices->get().empty());
}

TEST_F(CycleTest, EmptyScanDepartsEveryDeviceOfThePreviousCycle) {
  run_cycle({dev("aa", "10.0.0.2", "A"), dev("bb", "10.0.0.3", std::nullopt, "b.lan"), dev("cc", "10.0.0.4")});
  log->take();
  run_cycle({});
  auto ev = events();
  ASSERT_EQ(ev.size(), 6u);
  std::set<std::string> left(ev.begin() + 3, ev.end());
  EXPECT_EQ(left, (std::set<std::string>{"aa|left|A went offline", "bb|left|b.lan went offline",
                                         "cc|left|Unknown Device went offline"}));
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 0 devices online, 0 new, 3 left"});
  EXPECT_EQ(state.total_scans->get(), 2u);

  // An empty scan right after start is ordinary too.
  CycleState fresh;
  state = fresh;
  run_cycle({});
  EXPECT_EQ(state.total_scans->get(), 1u);
  EXPECT_EQ(log->take(), Rows{"INFO Auto-scan complete: 0 devices online, 0 new, 0 left"});
}

TEST_F(CycleTest, FailingStoresAreLoggedOrDroppedAndTheCountersStillMove) {
  t.exec("DROP TABLE devices; DROP TABLE device_events; DROP TABLE alerts;");
  clock.set(at("2025-03-01T11:00:00+00:00"));
  run_cycle({dev("aa", "10.0.0.2")});
  auto lines = log->take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("WARN Failed to save device aa: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("devices"), std::string::npos) << lines[0];  // SQLite's own text follows
  // The read failed too, so the device counts as never stored.
  EXPECT_EQ(lines[1], "INFO New device detected: aa (10.0.0.2)");
  EXPECT_EQ(lines[2], "INFO Auto-scan complete: 1 devices online, 1 new, 0 left");
  EXPECT_EQ(state.total_scans->get(), 1u);
  EXPECT_EQ(state.last_scan->get(), std::optional<std::string>("2025-03-01T11:00:00+00:00"));
  EXPECT_EQ(state.known_devices->get(), std::set<std::string>{"aa"});

  run_cycle({dev("aa", "10.0.0.2")});
  lines = log->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("WARN Failed to update device aa: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "INFO Auto-scan complete: 1 devices online, 0 new, 0 left");
  EXPECT_EQ(state.total_scans->get(), 2u);
}

TEST(Presence, CountDeparturesTable) {
  using tarvo::autoscan::count_departures;
  using Misses = std::map<std::string, std::uint32_t>;
  using Ids = std::set<std::string>;
  struct Case {
    const char* what;
    Ids previous, current;
    Misses before;
    std::uint32_t n;
    std::vector<std::string> departed;
    Misses still;
  } cases[] = {
      {"one miss leaves at 1", {"a", "b"}, {"a"}, {}, 1, {"b"}, {}},
      {"first miss at 3 is counted", {"a", "b"}, {"a"}, {}, 3, {}, {{"b", 1}}},
      {"second miss at 3", {"a", "b"}, {"a"}, {{"b", 1}}, 3, {}, {{"b", 2}}},
      {"third miss at 3 leaves", {"a", "b"}, {"a"}, {{"b", 2}}, 3, {"b"}, {}},
      {"a sighting clears the count", {"a", "b"}, {"a", "b"}, {{"b", 2}}, 3, {}, {}},
      {"stale counts of unknown ids are dropped", {"a"}, {"a"}, {{"zz", 2}}, 3, {}, {}},
      {"everything missed", {"a", "b", "c"}, {}, {{"a", 1}}, 2, {"a"}, {{"b", 1}, {"c", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = count_departures(c.previous, c.current, c.before, c.n);
    EXPECT_EQ(r.departed, c.departed);
    EXPECT_EQ(r.still_missed, c.still);
  }
}

TEST_F(CycleTest, PresenceAtThreeMissesNeitherLeavesNorRejoinsAFlappingDevice) {
  state.departure_misses = 3;
  auto a = dev("aa", "10.0.0.2", "Laptop");
  auto p = dev("pp", "10.0.0.3", "Phone");
  run_cycle({a, p});
  log->take();
  const auto first_events = events().size();
  // Present every other cycle: never three misses in a row.
  for (int i = 0; i < 4; ++i) {
    run_cycle({a});
    run_cycle({a, p});
  }
  EXPECT_EQ(events().size(), first_events);
  EXPECT_EQ(state.known_devices->get(), (std::set<std::string>{"aa", "pp"}));
  // Three misses in a row: one departure, on the third.
  run_cycle({a});
  run_cycle({a});
  EXPECT_EQ(events().size(), first_events);
  EXPECT_EQ(state.known_devices->get(), (std::set<std::string>{"aa", "pp"}));
  run_cycle({a});
  EXPECT_EQ(events().back(), "pp|left|Phone went offline");
  EXPECT_EQ(events().size(), first_events + 1);
  EXPECT_EQ(state.known_devices->get(), std::set<std::string>{"aa"});
  EXPECT_TRUE(state.missed_cycles->get().empty());
  // Back after leaving: an arrival again, as without the option.
  run_cycle({a, p});
  EXPECT_EQ(events().back(), "pp|joined|Device came back online");
  auto lines = log->take();
  EXPECT_EQ(lines[lines.size() - 2], "INFO Auto-scan complete: 1 devices online, 0 new, 1 left");
  EXPECT_EQ(lines.back(), "INFO Auto-scan complete: 2 devices online, 1 new, 0 left");
}
