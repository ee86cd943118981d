// Device store: the upsert conflict rule, the row rule column by column, lookups.
#include <gtest/gtest.h>

#include "model/device.hpp"
#include "db_test_fixture.hpp"
#include "device_fixture.hpp"

using namespace tarvo;
using model::Device;
using model::DeviceType;

namespace {

Device sample(std::string id = "aa:bb:cc:00:00:01") {
  Device d = test::make_device(std::move(id), "192.168.1.20", "AA:BB:CC:00:00:01", "2025-03-01T10:00:00+00:00");
  d.name = "Living room TV";
  d.hostname = "tv.local";
  d.vendor = "Acme";
  d.device_type = DeviceType::tv;
  d.is_online = false;
  d.is_blocked = false;
  d.is_new = true;
  d.open_ports = {80, 443};
  return d;
}

class DeviceStore : public test::DbTest {};

}  // namespace

TEST_F(DeviceStore, SecondStoreUpdatesOnlyTheMovingColumns) {
  ASSERT_TRUE(db->upsert_device(sample()));
  auto first = db->get_device("aa:bb:cc:00:00:01");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_new);
  EXPECT_TRUE(first->is_online) << "stored devices always read back online";

  Device again = sample();
  again.name = "Other name";
  again.mac = "11:22:33:44:55:66";
  again.device_type = DeviceType::phone;
  again.is_blocked = true;
  again.is_new = true;
  again.first_seen = "2030-01-01T00:00:00+00:00";
  again.hostname = std::nullopt;  // a NULL hostname overwrites the stored one
  again.ip = "192.168.1.21";
  again.vendor = "Other vendor";
  again.last_seen = "2025-03-02T11:00:00.5+00:00";
  again.open_ports = {22};
  ASSERT_TRUE(db->upsert_device(again));

  auto d = db->get_device("aa:bb:cc:00:00:01");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Living room TV");
  EXPECT_EQ(d->mac, "AA:BB:CC:00:00:01");
  EXPECT_EQ(d->device_type, DeviceType::tv);
  EXPECT_FALSE(d->is_blocked);
  EXPECT_EQ(d->first_seen, "2025-03-01T10:00:00+00:00");
  EXPECT_FALSE(d->is_new);
  EXPECT_EQ(d->hostname, std::nullopt);
  EXPECT_EQ(d->ip, "192.168.1.21");
  EXPECT_EQ(d->vendor, "Other vendor");
  EXPECT_EQ(d->last_seen, "2025-03-02T11:00:00.5+00:00");
  EXPECT_EQ(d->open_ports, (std::vector<std::uint16_t>{22}));
  EXPECT_EQ(text_of("SELECT open_ports FROM devices"), "[22]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 1);
}

TEST_F(DeviceStore, StoredColumnEncodings) {
  Device d = sample();
  d.name = std::nullopt;
  d.vendor = std::nullopt;
  d.open_ports = {};
  d.device_type = DeviceType::iot;
  ASSERT_TRUE(db->upsert_device(d));
  EXPECT_EQ(text_of("SELECT name FROM devices"), "<null>");
  EXPECT_EQ(text_of("SELECT vendor FROM devices"), "<null>");
  EXPECT_EQ(text_of("SELECT open_ports FROM devices"), "[]");
  EXPECT_EQ(text_of("SELECT device_type FROM devices"), "iot");
  EXPECT_EQ(text_of("SELECT typeof(is_new) || is_new || typeof(is_blocked) || is_blocked FROM devices"),
            "integer1integer0");
}

TEST_F(DeviceStore, ListKeepsInsertionOrderAndLookupIsExact) {
  for (const char* id : {"c", "a", "b"}) ASSERT_TRUE(db->upsert_device(sample(id)));
  ASSERT_TRUE(db->upsert_device(sample("a")));  // an update does not move it
  auto all = db->get_all_devices();
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& d : *all) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));

  ASSERT_TRUE(db->upsert_device(sample("Dev-1")));
  EXPECT_TRUE(db->get_device("Dev-1"));
  EXPECT_FALSE(db->get_device("dev-1"));
  EXPECT_FALSE(db->get_device("Dev-1 "));
  EXPECT_FALSE(db->get_device("' OR '1'='1"));
}

// Rows written by someone else: each case changes one column of a good row.
TEST_F(DeviceStore, RowRuleColumnByColumn) {
  struct Case {
    const char* id;
    const char* column;
    const char* value;  // SQL expression
    bool readable;
    std::function<void(const Device&)> check;
  };
  const std::vector<Case> cases = {
      {"good", "name", "'n'", true, [](const Device& d) { EXPECT_EQ(d.name, "n"); }},
      {"ports-not-json", "open_ports", "'not json'", true, [](const Device& d) { EXPECT_TRUE(d.open_ports.empty()); }},
      {"ports-too-big", "open_ports", "'[80,70000]'", true, [](const Device& d) { EXPECT_TRUE(d.open_ports.empty()); }},
      {"ports-listed", "open_ports", "'[22, 8080]'", true,
       [](const Device& d) { EXPECT_EQ(d.open_ports, (std::vector<std::uint16_t>{22, 8080})); }},
      {"ports-null", "open_ports", "NULL", false, nullptr},
      {"type-router", "device_type", "'Router'", true, [](const Device& d) { EXPECT_EQ(d.device_type, DeviceType::router); }},
      {"type-gadget", "device_type", "'gadget'", true, [](const Device& d) { EXPECT_EQ(d.device_type, DeviceType::unknown); }},
      {"type-null", "device_type", "NULL", false, nullptr},
      {"mac-blob", "mac", "X'0102'", false, nullptr},
      {"name-null", "name", "NULL", true, [](const Device& d) { EXPECT_EQ(d.name, std::nullopt); }},
      {"hostname-blob", "hostname", "X'0102'", false, nullptr},
      // Text that is not UTF-8 is listed, each bad sequence read as U+FFFD.
      {"vendor-bad-utf8", "vendor", "CAST(X'ff' AS TEXT)", true,
       [](const Device& d) { EXPECT_EQ(d.vendor, "\xEF\xBF\xBD"); }},
      {"name-cut-utf8", "name", "CAST(X'636166C3' AS TEXT)", true,
       [](const Device& d) { EXPECT_EQ(d.name, "caf\xEF\xBF\xBD"); }},
      {"ip-bad-utf8", "ip", "CAST(X'31302EC0AF2E31' AS TEXT)", true,
       [](const Device& d) { EXPECT_EQ(d.ip, "10.\xEF\xBF\xBD\xEF\xBF\xBD.1"); }},
      {"blocked-null", "is_blocked", "NULL", false, nullptr},
      {"blocked-seven", "is_blocked", "7", true, [](const Device& d) { EXPECT_TRUE(d.is_blocked); }},
      {"new-text", "is_new", "'yes'", false, nullptr},
      {"new-zero", "is_new", "0", true, [](const Device& d) { EXPECT_FALSE(d.is_new); }},
      {"first-seen-blob", "first_seen", "X'00'", false, nullptr},
      {"last-seen-blob", "last_seen", "X'00'", false, nullptr},
  };
  for (const auto& c : cases) {
    exec(std::string("INSERT INTO devices (id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, "
                     "first_seen, last_seen, open_ports) VALUES ('") +
         c.id + "', 'n', 'h', '10.0.0.1', 'm', 'v', 'phone', 0, 1, 'f', 'l', '[1]')");
    exec(std::string("UPDATE devices SET ") + c.column + " = " + c.value + " WHERE id = '" + c.id + "'");
  }
  auto all = db->get_all_devices();
  ASSERT_TRUE(all);
  std::vector<std::string> listed;
  for (const auto& d : *all) listed.push_back(d.id);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto one = db->get_device(c.id);
    EXPECT_EQ(one.has_value(), c.readable);
    if (c.readable) {
      expected.push_back(c.id);
      ASSERT_TRUE(one);
      EXPECT_TRUE(one->is_online);
      c.check(*one);
    }
  }
  EXPECT_EQ(listed, expected) << "unreadable rows are left out, the rest keep their order";
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), static_cast<std::int64_t>(cases.size()))
      << "reading never removes rows";
}

TEST_F(DeviceStore, BlockAndLastSeenTouchOnlyTheirRow) {
  ASSERT_TRUE(db->upsert_device(sample("one")));
  ASSERT_TRUE(db->upsert_device(sample("two")));
  ASSERT_TRUE(db->set_device_blocked(true, "one"));
  ASSERT_TRUE(db->update_device_last_seen("2026-01-01T00:00:00.123+00:00", "two"));
  EXPECT_TRUE(db->get_device("one")->is_blocked);
  EXPECT_FALSE(db->get_device("two")->is_blocked);
  EXPECT_EQ(db->get_device("two")->last_seen, "2026-01-01T00:00:00.123+00:00");
  EXPECT_EQ(db->get_device("one")->last_seen, "2025-03-01T10:00:00+00:00");
  // A missing id is not an error and changes nothing.
  EXPECT_TRUE(db->set_device_blocked(true, "ghost"));
  EXPECT_TRUE(db->update_device_last_seen("x", "ghost"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 2);
  ASSERT_TRUE(db->set_device_blocked(false, "one"));
  EXPECT_FALSE(db->get_device("one")->is_blocked);
}

TEST_F(DeviceStore, StatementFailuresAreErrorsOrNothing) {
  ASSERT_TRUE(db->upsert_device(sample()));
  exec("DROP TABLE devices");
  auto up = db->upsert_device(sample());
  ASSERT_FALSE(up);
  EXPECT_NE(up.error().message.find("no such table"), std::string::npos) << up.error().message;
  EXPECT_FALSE(db->get_all_devices());
  EXPECT_FALSE(db->get_device("aa:bb:cc:00:00:01"));
  EXPECT_FALSE(db->set_device_blocked(true, "x"));
  EXPECT_FALSE(db->update_device_last_seen("t", "x"));
}

TEST(DeviceType, ParseWordsWhole) {
  const std::vector<std::pair<std::string, DeviceType>> cases = {
      {"phone", DeviceType::phone},          {"Mobile", DeviceType::phone},      {"iPhone", DeviceType::phone},
      {"ANDROID", DeviceType::phone},        {"laptop", DeviceType::computer},   {"Desktop", DeviceType::computer},
      {"PC", DeviceType::computer},          {"mac", DeviceType::computer},      {"computer", DeviceType::computer},
      {"iPad", DeviceType::tablet},          {"tablet", DeviceType::tablet},     {"Smart TV", DeviceType::tv},
      {"television", DeviceType::tv},        {"tv", DeviceType::tv},             {"smart-tv", DeviceType::unknown},
      {"Gateway", DeviceType::router},       {"Access Point", DeviceType::router}, {"AP", DeviceType::router},
      {"router", DeviceType::router},        {"printer", DeviceType::printer},   {"IP Camera", DeviceType::camera},
      {"webcam", DeviceType::camera},        {"camera", DeviceType::camera},     {"PlayStation", DeviceType::console},
      {"xbox", DeviceType::console},         {"Nintendo", DeviceType::console},  {"console", DeviceType::console},
      {"IoT", DeviceType::iot},              {"smart home", DeviceType::iot},    {"Alexa", DeviceType::iot},
      {"Google Home", DeviceType::iot},      {"unknown", DeviceType::unknown},   {"", DeviceType::unknown},
      {" pc", DeviceType::unknown},          {"phones", DeviceType::unknown},    {"smart  tv", DeviceType::unknown},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(model::parse_device_type(text), type) << '"' << text << '"';
  // Every type's own text reads back as that type.
  for (auto t : {DeviceType::phone, DeviceType::computer, DeviceType::tablet, DeviceType::tv, DeviceType::router,
                 DeviceType::iot, DeviceType::printer, DeviceType::camera, DeviceType::console, DeviceType::unknown})
    EXPECT_EQ(model::parse_device_type(model::device_type_text(t)), t) << model::device_type_text(t);
}

TEST(DeviceJson, MemberOrderNullsAndStrictReader) {
  Device d = sample();
  d.name = std::nullopt;
  EXPECT_EQ(model::to_json(d).dump(),
            R"({"id":"aa:bb:cc:00:00:01","name":null,"hostname":"tv.local","ip":"192.168.1.20",)"
            R"("mac":"AA:BB:CC:00:00:01","vendor":"Acme","deviceType":"tv","isOnline":false,"isBlocked":false,)"
            R"("isNew":true,"firstSeen":"2025-03-01T10:00:00+00:00","lastSeen":"2025-03-01T10:00:00+00:00",)"
            R"("openPorts":[80,443],"model":null})");
  d.model = "Chromecast";
  EXPECT_EQ(model::to_json(d).dump().substr(model::to_json(d).dump().find("\"openPorts\"")),
            R"("openPorts":[80,443],"model":"Chromecast"})");
  auto back = core::read_record<Device>(model::to_json(d));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(model::to_json(*back), model::to_json(d));

  auto with = [&](const char* key, core::Json v) {
    core::Json j = model::to_json(d);
    j[key] = std::move(v);
    return core::read_record<Device>(j);
  };
  EXPECT_FALSE(with("deviceType", "TV")) << "the JSON form carries the exact lowercase text";
  EXPECT_FALSE(with("openPorts", core::Json::array({70000})));
  EXPECT_FALSE(with("isOnline", 1));
  EXPECT_FALSE(with("ip", nullptr));
  core::Json missing = model::to_json(d);
  missing.erase("lastSeen");
  EXPECT_FALSE(core::read_record<Device>(missing));
}
