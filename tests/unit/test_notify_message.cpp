// The notification payloads, topics, retry schedule and cursor rules.
#include <gtest/gtest.h>

#include "notify/message.hpp"

namespace tarvo::notify {
namespace {

using core::Json;

model::Device phone() {
  model::Device d;
  d.id = "aabbccddeeff";
  d.name = "<b>Pixel</b> \"7\"";
  d.hostname = "pixel.lan";
  d.ip = "192.168.1.20";
  d.mac = "AA:BB:CC:DD:EE:FF";
  d.vendor = "Google";
  d.device_type = model::DeviceType::phone;
  d.first_seen = "2025-03-01T10:00:00+00:00";
  d.last_seen = "2025-03-01T10:05:00+00:00";
  return d;
}

Item event(std::int64_t id, std::string type, std::string time) {
  return Item{Item::Source::event, id, std::move(type), std::move(time), "aabbccddeeff", "details"};
}
Item alert(std::int64_t id, std::string time) {
  return Item{Item::Source::alert, id, "new_device", std::move(time), "aabbccddeeff", "New device joined"};
}

TEST(NotifyMessage, CarriesTheDeviceAsTheApiWritesItAndNamesAsPlainStrings) {
  Item it = event(7, "joined", "2025-03-01T10:05:00.5+00:00");
  Json j = message_json(it, phone(), std::string("Anna's <script>phone</script>"));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "time", "source", "id", "deviceId", "customName", "text",
                                            "device"}));
  EXPECT_EQ(j["type"], "joined");
  EXPECT_EQ(j["time"], "2025-03-01T10:05:00.5+00:00");
  EXPECT_EQ(j["source"], "event");
  EXPECT_EQ(j["id"], 7);
  EXPECT_EQ(j["customName"], "Anna's <script>phone</script>");
  EXPECT_EQ(j["device"]["name"], "<b>Pixel</b> \"7\"");
  EXPECT_EQ(j["device"]["deviceType"], "phone");
  EXPECT_EQ(j["device"]["mac"], "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(j["device"].size(), 14u);
  EXPECT_TRUE(j["device"]["model"].is_null());  // present in every message, null when none was heard

  Json bare = message_json(alert(3, "2025-03-01T10:05:00+00:00"), std::nullopt, std::nullopt);
  EXPECT_EQ(bare["source"], "alert");
  EXPECT_TRUE(bare["customName"].is_null());
  EXPECT_TRUE(bare["device"].is_null());
  EXPECT_EQ(bare["deviceId"], "aabbccddeeff");
}

TEST(NotifyMessage, PresenceFollowsTheChangeNotTheTimeOfSending) {
  // The stored record reads online whatever happened since; a late "left" still says offline.
  struct Case {
    Item item;
    bool online;
  } cases[] = {{event(1, "left", "2025-03-01T10:05:00+00:00"), false},
               {event(2, "joined", "2025-03-01T10:05:00+00:00"), true},
               {alert(3, "2025-03-01T10:05:00+00:00"), true}};
  for (const auto& c : cases) {
    model::Device d = phone();
    d.is_online = !c.online;
    Json j = message_json(c.item, d, std::nullopt);
    EXPECT_EQ(j["device"]["isOnline"], c.online) << c.item.type;
    EXPECT_EQ(j["device"]["name"], "<b>Pixel</b> \"7\"") << "the other fields as stored";
    EXPECT_FALSE(j.contains("test"));
  }
}

TEST(NotifyMessage, TestMessageIsMarked) {
  Item t = test_item("2025-03-01T10:05:00+00:00");
  Json j = message_json(t, std::nullopt, std::nullopt);
  EXPECT_EQ(j["test"], true);
  EXPECT_EQ(j["type"], "test");
  EXPECT_EQ(j["source"], "test");
  EXPECT_TRUE(j["device"].is_null());
  EXPECT_EQ(ntfy_message(t, std::nullopt, std::nullopt).title, "Test message");
}

TEST(NotifyMessage, NtfyTitleNeverCarriesNetworkText) {
  model::Device d = phone();
  d.name = "evil\r\nX-Injected: 1";
  for (const char* type : {"joined", "left", "new_device"}) {
    Item it = event(1, type, "2025-03-01T10:05:00+00:00");
    NtfyMessage n = ntfy_message(it, d, std::nullopt);
    EXPECT_EQ(n.title.find_first_of("\r\n"), std::string::npos) << type;
    EXPECT_EQ(n.title.find("evil"), std::string::npos) << type;
    EXPECT_NE(n.body.find("evil"), std::string::npos) << type;
    EXPECT_NE(n.body.find("192.168.1.20"), std::string::npos) << type;
  }
  EXPECT_EQ(ntfy_message(event(1, "joined", ""), d, std::string("Anna")).body, "Anna (192.168.1.20) is online");
}

TEST(NotifyMessage, DiscoveryConfigMatchesHomeAssistantsDeviceTracker) {
  Topics t;
  Json j = discovery_config(t, phone(), std::nullopt);
  Json want = Json::parse(R"({
    "unique_id": "tarvo_aabbccddeeff",
    "name": "<b>Pixel</b> \"7\"",
    "state_topic": "tarvo/device/aabbccddeeff/state",
    "payload_home": "home",
    "payload_not_home": "not_home",
    "source_type": "router",
    "availability_topic": "tarvo/status",
    "payload_available": "online",
    "payload_not_available": "offline",
    "device": {
      "identifiers": ["tarvo_aabbccddeeff"],
      "connections": [["mac", "AA:BB:CC:DD:EE:FF"]],
      "manufacturer": "Google",
      "name": "<b>Pixel</b> \"7\""
    }
  })");
  EXPECT_EQ(j, want) << j.dump(2);

  model::Device unnamed = phone();
  unnamed.name.reset();
  unnamed.hostname.reset();
  unnamed.vendor.reset();
  Json u = discovery_config(Topics{"ha", "lan/tarvo"}, unnamed, std::string("Kitchen tablet"));
  EXPECT_EQ(u["name"], "Kitchen tablet");
  EXPECT_EQ(u["device"]["name"], "Kitchen tablet");
  EXPECT_FALSE(u["device"].contains("manufacturer"));
  EXPECT_FALSE(u["device"].contains("model"));
  // A model the device announced goes to Home Assistant's device.model, as text.
  model::Device modelled = phone();
  modelled.model = "Pixel 7 <i>Pro</i>";
  EXPECT_EQ(discovery_config(t, modelled, std::nullopt)["device"]["model"], "Pixel 7 <i>Pro</i>");
  EXPECT_EQ(u["state_topic"], "lan/tarvo/device/aabbccddeeff/state");
  EXPECT_EQ(u["availability_topic"], "lan/tarvo/status");
}

TEST(NotifyMessage, TopicsAndStates) {
  struct Case {
    Topics t;
    std::string id, config, state, avail, events, ha;
  } cases[] = {
      {{}, "aabbccddeeff", "homeassistant/device_tracker/tarvo_aabbccddeeff/config", "tarvo/device/aabbccddeeff/state",
       "tarvo/status", "tarvo/events", "homeassistant/status"},
      // Wildcards, separators and capitals from an id never reach a topic level.
      {{"ha", "home/net"}, "a+b/#C", "ha/device_tracker/tarvo_a_b___/config", "home/net/device/a_b___/state",
       "home/net/status", "home/net/events", "ha/status"},
      {{}, "", "homeassistant/device_tracker/tarvo__/config", "tarvo/device/_/state", "tarvo/status",
       "tarvo/events", "homeassistant/status"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_topic(c.t, c.id), c.config) << c.id;
    EXPECT_EQ(state_topic(c.t, c.id), c.state) << c.id;
    EXPECT_EQ(availability_topic(c.t), c.avail);
    EXPECT_EQ(events_topic(c.t), c.events);
    EXPECT_EQ(ha_status_topic(c.t), c.ha);
  }
  for (auto [prefix, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"homeassistant", true}, {"a/b", true}, {"", false}, {"/a", false}, {"a/", false}, {"a/+", false},
           {"#", false}})
    EXPECT_EQ(valid_prefix(prefix), ok) << prefix;
  EXPECT_EQ(state_payload("joined"), "home");
  EXPECT_EQ(state_payload("left"), "not_home");
  EXPECT_EQ(state_payload("new_device"), std::nullopt);
}

TEST(NotifyMessage, RetryDelayDoublesFromOneSecondUpToTheCap) {
  using std::chrono::milliseconds;
  struct Case {
    unsigned failures;
    milliseconds cap, want;
  } cases[] = {
      {0, milliseconds(60000), milliseconds(1000)},  {1, milliseconds(60000), milliseconds(1000)},
      {2, milliseconds(60000), milliseconds(2000)},  {3, milliseconds(60000), milliseconds(4000)},
      {6, milliseconds(60000), milliseconds(32000)}, {7, milliseconds(60000), milliseconds(60000)},
      {4000000000u, milliseconds(60000), milliseconds(60000)},  // no overflow after a long outage
      {5, milliseconds(2000), milliseconds(2000)},   {1, milliseconds(500), milliseconds(500)},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_delay(c.failures, c.cap), c.want) << c.failures;
}

TEST(NotifyMessage, CursorTextKeyAndAdvance) {
  Cursor c{41, 7};
  EXPECT_EQ(parse_cursor(cursor_text(c)), c);
  for (const char* bad : {"", "{}", "[1,2]", R"({"eventId":1})", R"({"eventId":-1,"alertId":0})",
                          R"({"eventId":"1","alertId":0})", R"({"eventId":1.5,"alertId":0})", "not json"})
    EXPECT_EQ(parse_cursor(bad), std::nullopt) << bad;
  EXPECT_EQ(advance(c, event(42, "left", "")), (Cursor{42, 7}));
  EXPECT_EQ(advance(c, alert(9, "")), (Cursor{41, 9}));
  EXPECT_EQ(advance(c, alert(3, "")), c);  // never backwards

  const std::string k = cursor_key("webhook", "https://user:token@example.test/hook?key=secret");
  EXPECT_EQ(k.rfind("notify_cursor:webhook:", 0), 0u);
  EXPECT_EQ(k.find("secret"), std::string::npos);
  EXPECT_EQ(k.find("token"), std::string::npos);
  EXPECT_EQ(k, cursor_key("webhook", "https://user:token@example.test/hook?key=secret"));
  EXPECT_NE(k, cursor_key("webhook", "https://user:token@example.test/hook?key=other"));
  EXPECT_NE(k, cursor_key("ntfy", "https://user:token@example.test/hook?key=secret"));
}

TEST(NotifyMessage, NextItemTakesTheEarlierTimeAndTheAlertOnATie) {
  const std::string t1 = "2025-03-01T10:00:00.1+00:00", t2 = "2025-03-01T10:00:00.123+00:00";
  struct Case {
    std::optional<Item> e, a;
    std::optional<Item::Source> want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {event(1, "joined", t1), std::nullopt, Item::Source::event},
      {std::nullopt, alert(1, t1), Item::Source::alert},
      {event(1, "joined", t1), alert(1, t2), Item::Source::event},
      {event(1, "joined", t2), alert(1, t1), Item::Source::alert},
      {event(1, "joined", t1), alert(1, t1), Item::Source::alert},
      // Another offset for the same instant is a tie.
      {event(1, "joined", "2025-03-01T12:00:00.1+02:00"), alert(1, t1), Item::Source::alert},
      {event(1, "joined", "garbage"), alert(1, t1), Item::Source::alert},
  };
  for (const auto& c : cases) {
    auto got = next_item(c.e, c.a);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->source, *c.want) << (c.e ? c.e->time : "-");
    }
  }
}

TEST(NotifyMessage, TooOldByTheBound) {
  auto now = core::parse_time("2025-03-02T10:00:00+00:00")->utc;
  const auto day = std::chrono::hours(24);
  EXPECT_FALSE(too_old(event(1, "joined", "2025-03-01T10:00:00+00:00"), now, day));
  EXPECT_TRUE(too_old(event(1, "joined", "2025-03-01T09:59:59.999+00:00"), now, day));
  EXPECT_FALSE(too_old(event(1, "joined", "2025-03-02T11:00:00+00:00"), now, day));  // clock went back
  EXPECT_FALSE(too_old(event(1, "joined", "yesterday"), now, day));
}

}  // namespace
}  // namespace tarvo::notify
