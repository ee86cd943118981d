// The real auto-scan loop with a short period, a settable clock and scripted scans.
#include <boost/asio.hpp>

#include <future>

#include "autoscan/manager.hpp"
#include "core/async.hpp"
#include "test_autoscan_fixture.hpp"

using namespace autoscan_test;
using tarvo::autoscan::AutoScanManager;
using tarvo::model::AutoScanStatus;
namespace asio = boost::asio;

namespace {

constexpr auto kPeriod = 5ms;

struct LoopTest : ::testing::Test {
  TempDb t;
  ScriptedScan scan;
  FakeClock clock{at(kT0)};
  std::shared_ptr<CaptureSink> log = capture_log();
  asio::io_context ioc{2};
  std::shared_ptr<AutoScanManager> mgr = std::make_shared<AutoScanManager>(t.db, scan.source(), kPeriod, clock.clock());
  std::vector<std::thread> workers;

  LoopTest() { scan.repeat = {dev("aa", "10.0.0.2", "Phone")}; }

  void start() {
    mgr->start_auto_scan_loop(ioc.get_executor());
    for (int i = 0; i < 2; ++i) workers.emplace_back([this] { ioc.run(); });
  }
  ~LoopTest() override {
    mgr->stop_auto_scan_loop();
    // The loop is the only work: once it has ended, run() returns by itself.
    for (auto& w : workers) w.join();
  }

  // Waits until the loop has passed the time gate `n` more times (each gated tick
  // reads the clock once), so "nothing started" is checked after real ticks.
  void ticks(int n) {
    long long from = clock.reads.load();
    ASSERT_TRUE(eventually([&] { return clock.reads.load() >= from + n; }));
  }
  void scans_reach(int n) {
    ASSERT_TRUE(eventually([&] { return scan.scans.load() >= n && mgr->get_auto_scan_status().total_scans >= unsigned(n); }));
    EXPECT_EQ(scan.scans.load(), n);
  }
  // A request runs on one thread at a time (a strand here), as a connection does in the service.
  AutoScanStatus scan_now() {
    return asio::co_spawn(asio::make_strand(ioc), mgr->scan_now(), asio::use_future).get();
  }
  std::string text(const char* t) { return tarvo::core::format_time(at(t)); }
};

}  // namespace

TEST_F(LoopTest, StartsDisabledAndRunsNothingUntilEnabled) {
  auto s = mgr->get_auto_scan_status();
  EXPECT_EQ(tarvo::model::to_json(s).dump(),
            R"({"enabled":false,"intervalMinutes":5,"lastScan":null,"nextScan":null,"totalScans":0})");
  start();
  std::this_thread::sleep_for(kPeriod * 40);
  EXPECT_EQ(scan.scans.load(), 0);

  // No last scan yet: the next tick starts a cycle.
  mgr->enable_auto_scan(5);
  scans_reach(1);
  s = mgr->get_auto_scan_status();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.interval_minutes, 5u);
  EXPECT_EQ(s.last_scan, std::optional<std::string>(kT0));
  EXPECT_EQ(s.next_scan, std::optional<std::string>("2025-03-01T10:05:00+00:00"));
  EXPECT_EQ(s.total_scans, 1u);
  ticks(5);
  EXPECT_EQ(scan.scans.load(), 1);

  mgr->disable_auto_scan();
  s = mgr->get_auto_scan_status();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.last_scan, std::optional<std::string>(kT0));
  EXPECT_EQ(s.next_scan, std::nullopt);
  clock.set(at("2025-03-01T11:00:00+00:00"));
  std::this_thread::sleep_for(kPeriod * 40);
  EXPECT_EQ(scan.scans.load(), 1);

  auto lines = log->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Auto-scan enabled with 5 minute interval"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Auto-scan triggered"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Auto-scan disabled"), lines.end());
}

TEST_F(LoopTest, GateCountsWholeMinutesSinceTheLastScan) {
  start();
  mgr->enable_auto_scan(2);
  scans_reach(1);
  // 1 min 59.999 s is one whole minute.
  clock.set(at("2025-03-01T10:01:59.999+00:00"));
  ticks(5);
  EXPECT_EQ(scan.scans.load(), 1);
  clock.set(at("2025-03-01T10:02:00+00:00"));
  scans_reach(2);
  EXPECT_EQ(mgr->get_auto_scan_status().last_scan, std::optional<std::string>("2025-03-01T10:02:00+00:00"));
}

TEST_F(LoopTest, ClockSetBackBeforeTheLastScanStartsNothing) {
  start();
  mgr->enable_auto_scan(1);
  scans_reach(1);
  clock.set(at("2025-03-01T09:50:00+00:00"));
  ticks(5);
  clock.set(at("2025-03-01T10:00:59+00:00"));
  ticks(5);
  EXPECT_EQ(scan.scans.load(), 1);
  clock.set(at("2025-03-01T10:01:00+00:00"));
  scans_reach(2);
}

TEST_F(LoopTest, IntervalZeroRunsACycleAtEveryTick) {
  start();
  mgr->enable_auto_scan(0);
  ASSERT_TRUE(eventually([&] { return scan.scans.load() >= 4; }));
  EXPECT_EQ(mgr->get_auto_scan_status().next_scan, std::optional<std::string>(kT0));
}

TEST_F(LoopTest, ScanNowRunsWhileDisabledAndResetsTheWait) {
  start();
  auto s = scan_now();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.total_scans, 1u);
  EXPECT_EQ(s.last_scan, std::optional<std::string>(kT0));
  EXPECT_EQ(s.next_scan, std::nullopt);
  EXPECT_EQ(scan.scans.load(), 1);
  // The cycle was a real one: the device is stored and alerted.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM alerts WHERE device_id = 'aa'"), 1);

  // Enabled with 3 minutes, last scan at T0: scan-now at T0+2 moves the next start to T0+5.
  mgr->enable_auto_scan(3);
  clock.set(at("2025-03-01T10:02:00+00:00"));
  s = scan_now();
  EXPECT_EQ(s.total_scans, 2u);
  EXPECT_EQ(s.next_scan, std::optional<std::string>("2025-03-01T10:05:00+00:00"));
  clock.set(at("2025-03-01T10:04:30+00:00"));
  ticks(5);
  EXPECT_EQ(scan.scans.load(), 2);
  clock.set(at("2025-03-01T10:05:00+00:00"));
  scans_reach(3);
}

TEST_F(LoopTest, ScanNowFinishesWhenItsCallerGoesAway) {
  start();
  scan.delay = 200ms;
  // The caller gives up long before the scan ends, as a request does when its client hangs up.
  auto gave_up =
      asio::co_spawn(asio::make_strand(ioc), tarvo::core::with_timeout(mgr->scan_now(), 10ms), asio::use_future).get();
  EXPECT_FALSE(gave_up.has_value());
  ASSERT_TRUE(eventually([&] { return mgr->get_auto_scan_status().total_scans == 1; }));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM devices WHERE id = 'aa'"), 1);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM device_events WHERE device_id = 'aa'"), 1);
}

// Cycles asked for while one runs (a double click, a scan-now during the timer's
// cycle) never run beside it: each new device gets one alert and one "joined"
// event, however the requests interleave.
TEST_F(LoopTest, OverlappingRequestsRunOneCycleAtATime) {
  std::vector<Device> twenty;
  for (int i = 0; i < 20; ++i) {
    // Appended, not summed: g++ 12 warns falsely (-Wrestrict) about `"literal" + std::string`.
    std::string id = "n", ip = "10.0.0.";
    id += std::to_string(i);
    ip += std::to_string(20 + i);
    twenty.push_back(dev(id, ip));
  }
  scan.repeat = twenty;
  // Long enough that the requests below all arrive while the first scan runs.
  scan.delay = 100ms;
  start();
  mgr->enable_auto_scan(0);  // the loop starts cycles of its own as well
  std::vector<std::future<AutoScanStatus>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(asio::co_spawn(asio::make_strand(ioc), mgr->scan_now(), asio::use_future));
  std::vector<std::uint64_t> totals;
  for (auto& c : calls) totals.push_back(c.get().total_scans);
  mgr->disable_auto_scan();

  EXPECT_EQ(scan.most_in_flight.load(), 1);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM alerts WHERE alert_type = 'new_device'"), 20);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM device_events WHERE event_type = 'joined'"), 20);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM (SELECT device_id FROM alerts GROUP BY device_id HAVING COUNT(*) > 1)"), 0);
  // Every answer comes after a whole cycle: none reads the counters of a start.
  for (auto n : totals) EXPECT_GE(n, 1u);
}

TEST_F(LoopTest, StopSignalEndsTheLoop) {
  start();
  mgr->enable_auto_scan(5);
  scans_reach(1);
  mgr->stop_auto_scan_loop();
  for (auto& w : workers) w.join();  // returns only when the loop task has ended
  workers.clear();
  auto lines = log->take();
  EXPECT_EQ(lines.back(), "INFO Auto-scan manager shutting down");
}

// Many loops on one context run by two threads, stopped while their ticks fire: the
// stop and a tick finishing at once must not touch one loop from both threads (each
// wins the wait and cancels the other branch). ThreadSanitizer is what sees a fault.
TEST(LoopsOnTwoThreads, StopsRacingTheTicksEndEveryLoop) {
  TempDb t;
  ScriptedScan scan;
  FakeClock clock{at(kT0)};
  auto log = capture_log();
  constexpr int kRounds = 20;
  constexpr int kLoops = 40;
  for (int round = 0; round < kRounds; ++round) {
    asio::io_context ioc{2};
    std::vector<std::shared_ptr<AutoScanManager>> mgrs;
    for (int i = 0; i < kLoops; ++i) {
      // A zero period: each loop's timer is always due, so a tick is always finishing.
      mgrs.push_back(std::make_shared<AutoScanManager>(t.db, scan.source(), 0ms, clock.clock()));
      mgrs.back()->start_auto_scan_loop(ioc.get_executor());
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&] { ioc.run(); });
    std::this_thread::sleep_for(10ms);
    for (auto& m : mgrs) m->stop_auto_scan_loop();
    for (auto& w : workers) w.join();  // run() returns only once every loop has ended
  }
  auto lines = log->take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Auto-scan manager shutting down"), kRounds * kLoops);
  EXPECT_EQ(scan.scans.load(), 0);  // never enabled
}
