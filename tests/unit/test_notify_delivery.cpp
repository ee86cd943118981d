// The delivery loop against a real store and a scripted sink: where a first run
// starts, order across events and alerts, retries, the stored cursor, old messages.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <mutex>

#include "db_test_fixture.hpp"
#include "notify/sink.hpp"

namespace tarvo::notify {
namespace {

namespace asio = boost::asio;

class ScriptedSink : public Sink {
 public:
  ScriptedSink() = default;
  std::string kind() const override { return "test"; }
  std::string destination() const override { return "scripted"; }
  std::string describe() const override { return "scripted sink"; }
  bool deliver(const Outgoing& m, std::string& failure) override {
    std::lock_guard l(mu);
    ++attempts;
    if (fail_next > 0) {
      --fail_next;
      failure = "scripted failure";
      return false;
    }
    got.push_back(m);
    return true;
  }
  std::mutex mu;
  std::vector<Outgoing> got;
  unsigned fail_next = 0;
  unsigned attempts = 0;
  std::size_t size() {
    std::lock_guard l(mu);
    return got.size();
  }
};

// Runs `io` until `done()` holds (checked between short runs) or 10 s passed.
template <class F>
void run_until(asio::io_context& io, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
}

class NotifyDelivery : public test::DbTest {
 protected:
  DeliveryOptions fast() {
    DeliveryOptions o;
    o.poll = std::chrono::milliseconds(5);
    o.retry_cap = std::chrono::milliseconds(5);
    return o;
  }
  static std::vector<std::string> seen(const ScriptedSink& s) {
    std::vector<std::string> out;
    for (const auto& m : s.got) out.push_back(m.item.type + "/" + m.item.device_id.value_or("-"));
    return out;
  }
  std::string stored_cursor() {
    return text_of("SELECT value FROM settings WHERE key = '" + cursor_key("test", "scripted") + "'");
  }
};

TEST_F(NotifyDelivery, FirstRunStartsFromNowThenSendsOnlyPresenceInStoredOrder) {
  ASSERT_TRUE(db->add_device_event("old", "joined", std::string("before the sink existed")));
  ASSERT_TRUE(db->create_alert("new_device", "New Device Detected", "old one", std::string("old"), "info"));

  asio::io_context io;
  auto sink = std::make_shared<ScriptedSink>();
  asio::co_spawn(io, deliver_forever(db, sink, fast()), asio::detached);
  // Let the loop take its starting point before anything new is stored.
  run_until(io, [&] { return stored_cursor() != "<no row>"; });
  EXPECT_TRUE(sink->got.empty());
  EXPECT_EQ(stored_cursor(), R"({"eventId":1,"alertId":1})");

  ASSERT_TRUE(db->create_alert("new_device", "New Device Detected", "New device joined: a", std::string("a"), "info"));
  ASSERT_TRUE(db->add_device_event("a", "joined", std::string("New device joined: a")));
  ASSERT_TRUE(db->add_device_event("a", "blocked", std::nullopt));
  ASSERT_TRUE(db->create_alert("security", "Weak", "x", std::nullopt, "warning"));
  ASSERT_TRUE(db->add_device_event("b", "joined", std::string("Device came back online")));
  ASSERT_TRUE(db->add_device_event("a", "left", std::string("a went offline")));
  run_until(io, [&] { return stored_cursor() == R"({"eventId":5,"alertId":2})"; });
  EXPECT_EQ(seen(*sink), (std::vector<std::string>{"new_device/a", "joined/a", "joined/b", "left/a"}));
  EXPECT_EQ(stored_cursor(), R"({"eventId":5,"alertId":2})");
}

TEST_F(NotifyDelivery, FailuresRetryTheSameMessageAndTheCursorWaitsForSuccess) {
  ASSERT_TRUE(db->set_setting_value("notify_cursor:test:placeholder", "x"));  // another sink's row is left alone
  ASSERT_TRUE(db->set_setting_value(cursor_key("test", "scripted"), R"({"eventId":0,"alertId":0})"));
  ASSERT_TRUE(db->add_device_event("a", "joined", std::string("x")));
  ASSERT_TRUE(db->add_device_event("a", "left", std::string("x")));
  asio::io_context io;
  auto sink = std::make_shared<ScriptedSink>();
  sink->fail_next = 3;
  asio::co_spawn(io, deliver_forever(db, sink, fast()), asio::detached);
  run_until(io, [&] { return stored_cursor() == R"({"eventId":2,"alertId":0})"; });
  EXPECT_EQ(seen(*sink), (std::vector<std::string>{"joined/a", "left/a"}));
  EXPECT_EQ(sink->attempts, 5u);
  EXPECT_EQ(stored_cursor(), R"({"eventId":2,"alertId":0})");
  EXPECT_EQ(text_of("SELECT value FROM settings WHERE key = 'notify_cursor:test:placeholder'"), "x");
}

TEST_F(NotifyDelivery, ResumesFromTheStoredCursorAndDropsWhatIsTooOld) {
  // Rows written straight into the tables, with their own times.
  exec("INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES "
       "('a', 'joined', 'done', '2025-01-01T00:00:00+00:00'),"
       "('a', 'left', 'stale', '2025-01-01T00:00:01+00:00'),"
       "('b', 'joined', 'stale', '2025-01-01T00:00:02+00:00'),"
       "('c', 'joined', 'fresh', '2025-01-02T00:00:00+00:00')");
  exec("INSERT INTO alerts (alert_type, title, message, device_id, severity, timestamp) VALUES "
       "('new_device', 't', 'fresh alert', 'c', 'info', '2025-01-01T23:59:59+00:00')");
  ASSERT_TRUE(db->set_setting_value(cursor_key("test", "scripted"), R"({"eventId":1,"alertId":0})"));
  DeliveryOptions o = fast();
  o.max_age = std::chrono::hours(1);
  o.now = [] { return core::parse_time("2025-01-02T00:30:00+00:00")->utc; };
  asio::io_context io;
  auto sink = std::make_shared<ScriptedSink>();
  asio::co_spawn(io, deliver_forever(db, sink, o), asio::detached);
  run_until(io, [&] { return stored_cursor() == R"({"eventId":4,"alertId":1})"; });
  EXPECT_EQ(seen(*sink), (std::vector<std::string>{"new_device/c", "joined/c"}));
}

TEST_F(NotifyDelivery, MessageCarriesTheStoredDeviceAndItsCustomName) {
  model::Device d;
  d.id = "aabbccddeeff";
  d.name = "<img src=x onerror=alert(1)>";
  d.ip = "10.0.0.5";
  d.mac = "AA:BB:CC:DD:EE:FF";
  d.first_seen = d.last_seen = "2025-01-01T00:00:00+00:00";
  ASSERT_TRUE(db->upsert_device(d));
  ASSERT_TRUE(db->set_custom_name(d.id, "</script>Kid's tablet", std::nullopt, std::nullopt));
  ASSERT_TRUE(db->set_setting_value(cursor_key("test", "scripted"), R"({"eventId":0,"alertId":0})"));
  ASSERT_TRUE(db->add_device_event(d.id, "joined", std::string("x")));
  asio::io_context io;
  auto sink = std::make_shared<ScriptedSink>();
  asio::co_spawn(io, deliver_forever(db, sink, fast()), asio::detached);
  run_until(io, [&] { return stored_cursor() == R"({"eventId":1,"alertId":0})"; });
  ASSERT_EQ(sink->got.size(), 1u);
  auto j = core::parse_json(sink->got[0].json);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["device"]["name"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ((*j)["customName"], "</script>Kid's tablet");
  EXPECT_EQ(sink->got[0].custom_name, "</script>Kid's tablet");
}

}  // namespace
}  // namespace tarvo::notify
