// The delivery loop against a real store and a scripted sink: where a first run
// starts, order across events and alerts, retries, the stored cursor, old messages.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <map>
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
  Attempt deliver(const Outgoing& m) override {
    std::lock_guard l(mu);
    ++attempts;
    if (fail_next > 0) {
      --fail_next;
      return Attempt::again("scripted failure");
    }
    if (refuse_type == m.item.type) {
      refused.push_back(m.item.id);
      return {Attempt::Outcome::refused, "answered status 400", {}};
    }
    got.push_back(m);
    return Attempt::ok();
  }
  bool keeps_device_state() const override { return keeps_state; }
  bool wants_devices() override { return always_wants_devices; }
  bool send_devices(const std::vector<NamedDevice>& devices, std::string&) override {
    std::lock_guard l(mu);
    device_sends.push_back(devices);
    return true;
  }
  bool keeps_state = false;
  bool always_wants_devices = false;
  std::string refuse_type;
  std::vector<std::int64_t> refused;
  std::vector<std::vector<NamedDevice>> device_sends;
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

// The delivery loop of one test, ended and waited for when the test ends: a store
// or sink job still in flight would otherwise post its completion to a context
// already destroyed (a crash at the end of a test that had passed).
struct Loop {
  asio::io_context io;
  asio::cancellation_signal stop;
  bool ended = false;
  void start(asio::awaitable<void> a) {
    asio::co_spawn(io, std::move(a), asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) {
                     ended = true;
                   }));
  }
  ~Loop() {
    stop.emit(asio::cancellation_type::terminal);
    run_until(io, [this] { return ended; });
  }
};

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

  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  loop.start(deliver_forever(db, std::make_shared<SinkEntry>(sink), fast()));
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
  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  sink->fail_next = 3;
  loop.start(deliver_forever(db, std::make_shared<SinkEntry>(sink), fast()));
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
  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  loop.start(deliver_forever(db, std::make_shared<SinkEntry>(sink), o));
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
  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  loop.start(deliver_forever(db, std::make_shared<SinkEntry>(sink), fast()));
  run_until(io, [&] { return stored_cursor() == R"({"eventId":1,"alertId":0})"; });
  ASSERT_EQ(sink->got.size(), 1u);
  auto j = core::parse_json(sink->got[0].json);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["device"]["name"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ((*j)["customName"], "</script>Kid's tablet");
  EXPECT_EQ(sink->got[0].custom_name, "</script>Kid's tablet");
}

TEST_F(NotifyDelivery, ARefusedMessageIsSkippedAndTheRestGoOn) {
  ASSERT_TRUE(db->set_setting_value(cursor_key("test", "scripted"), R"({"eventId":0,"alertId":0})"));
  ASSERT_TRUE(db->add_device_event("a", "joined", std::string("x")));
  ASSERT_TRUE(db->add_device_event("a", "left", std::string("refused")));
  ASSERT_TRUE(db->add_device_event("b", "joined", std::string("x")));
  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  sink->refuse_type = "left";
  auto entry = std::make_shared<SinkEntry>(sink);
  loop.start(deliver_forever(db, entry, fast()));
  run_until(io, [&] { return stored_cursor() == R"({"eventId":3,"alertId":0})"; });
  EXPECT_EQ(seen(*sink), (std::vector<std::string>{"joined/a", "joined/b"}));
  EXPECT_EQ(sink->refused, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(sink->attempts, 3u) << "refused once, not retried";
  EXPECT_EQ(entry->status().last_error, "answered status 400");
  EXPECT_TRUE(entry->status().last_delivery.has_value());
}

TEST_F(NotifyDelivery, AnOldBacklogIsDroppedWithOneCursorWriteAndTheStatesPutRight) {
  // Counts every write of any cursor row.
  exec("CREATE TABLE cursor_writes (n INTEGER); INSERT INTO cursor_writes VALUES (0);"
       "CREATE TRIGGER count_cursor AFTER INSERT ON settings WHEN NEW.key LIKE 'notify_cursor:%' "
       "BEGIN UPDATE cursor_writes SET n = n + 1; END;");
  ASSERT_TRUE(db->set_setting_value(cursor_key("test", "scripted"), R"({"eventId":0,"alertId":0})"));
  std::string rows;
  const int kOld = 3000;
  for (int i = 0; i < kOld; ++i) {
    rows += i ? "," : "";
    // Device d<k> alternates; the last stored change of "gone" is its departure.
    rows += i == kOld - 1 ? "('gone', 'left', 'x', '2025-01-01T00:00:00+00:00')"
                          : "('" + std::string(i % 2 ? "gone" : "stay") + "', 'joined', 'x', '2025-01-01T00:00:00+00:00')";
  }
  exec("INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES " + rows);
  for (const char* id : {"gone", "stay"}) {
    model::Device d;
    d.id = id;
    d.ip = "10.0.0.1";
    d.mac = "AA:BB:CC:DD:EE:FF";
    d.first_seen = d.last_seen = "2025-01-01T00:00:00+00:00";
    ASSERT_TRUE(db->upsert_device(d));
  }
  exec("UPDATE cursor_writes SET n = 0");
  exec("INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES "
       "('fresh', 'joined', 'x', '2025-01-02T00:00:00+00:00')");
  DeliveryOptions o = fast();
  o.max_age = std::chrono::hours(1);
  o.now = [] { return core::parse_time("2025-01-02T00:30:00+00:00")->utc; };
  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  sink->keeps_state = true;
  loop.start(deliver_forever(db, std::make_shared<SinkEntry>(sink), o));
  const std::string done = R"({"eventId":)" + std::to_string(kOld + 1) + R"(,"alertId":0})";
  run_until(io, [&] { return stored_cursor() == done; });
  EXPECT_EQ(seen(*sink), (std::vector<std::string>{"joined/fresh"}));
  // The drops stored once, then the one delivery.
  EXPECT_EQ(text_of("SELECT n FROM cursor_writes"), "2");
  ASSERT_EQ(sink->device_sends.size(), 1u);
  std::map<std::string, std::string> states;
  for (const auto& d : sink->device_sends[0]) states[d.device.id] = d.presence.value_or("none");
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"gone", "left"}, {"stay", "joined"}}));
}

TEST_F(NotifyDelivery, RequestsForTheDevicesAreFolded) {
  ASSERT_TRUE(db->set_setting_value(cursor_key("test", "scripted"), R"({"eventId":0,"alertId":0})"));
  DeliveryOptions o = fast();
  o.devices_fold = std::chrono::milliseconds(300);
  Loop loop;
  auto& io = loop.io;
  auto sink = std::make_shared<ScriptedSink>();
  sink->always_wants_devices = true;  // asking all the time, as a flood of "online" would
  loop.start(deliver_forever(db, std::make_shared<SinkEntry>(sink), o));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  run_until(io, [&] { return std::chrono::steady_clock::now() >= end; });
  std::lock_guard l(sink->mu);
  EXPECT_GE(sink->device_sends.size(), 2u);
  EXPECT_LE(sink->device_sends.size(), 5u);
}

}  // namespace
}  // namespace tarvo::notify
