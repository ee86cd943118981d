// The dashboard's device route over a real database and the scanner's record of
// its latest scan.
#include <gtest/gtest.h>

#include "db_test_fixture.hpp"
#include "device_fixture.hpp"
#include "main/handlers/handlers.hpp"
#include "model/device.hpp"
#include "run_coroutine.hpp"
#include "scanner/scanner.hpp"

namespace tarvo {
namespace {

class DashboardDevices : public test::DbTest {
 protected:
  app::AppState state;
  void SetUp() override {
    DbTest::SetUp();
    state.db = db;
    state.scanner = std::make_shared<scanner::Scanner>();
  }
  void TearDown() override {
    // Windows deletes no open file: the state's connection goes before the folder.
    state.db.reset();
    DbTest::TearDown();
  }
  http::Response get() {
    http::Request req;
    return tarvo_test::run(app::get_dashboard_devices(state, req));
  }
  core::Json get_json() {
    auto r = get();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type, "application/json");
    return core::Json::parse(r.body);
  }
};

TEST_F(DashboardDevices, EachDeviceWithItsLabelAndTheLatestScansSighting) {
  for (const char* id : {"aa:aa", "bb:bb", "cc:cc"})
    ASSERT_TRUE(db->upsert_device(test::make_device(id, "10.0.0.1", id, "2026-01-01T00:00:00+00:00")));
  ASSERT_TRUE(db->set_custom_name("bb:bb", "Printer <b>", "printer", "upstairs"));
  ASSERT_TRUE(db->set_custom_name("gone", "No such device", std::nullopt, std::nullopt));

  // Before any scan has ended: nothing seen, no time.
  auto j = get_json();
  ASSERT_EQ(j["devices"].size(), 3u);
  EXPECT_TRUE(j["latestScan"].is_null());
  for (const auto& e : j["devices"]) EXPECT_FALSE(e["seenByLatestScan"].get<bool>());

  model::ScanResult scan;
  scan.devices = {test::make_device("aa:aa", "10.0.0.1"), test::make_device("zz:zz", "10.0.0.9")};
  scan.timestamp = "2026-02-03T04:05:06.000000+00:00";
  state.scanner->latest_scan().record(scan);
  j = get_json();

  auto stored = db->get_all_devices();
  ASSERT_TRUE(stored);
  ASSERT_EQ(j["devices"].size(), stored->size());
  EXPECT_EQ(j["latestScan"], scan.timestamp);
  for (std::size_t i = 0; i < stored->size(); ++i) {
    const auto& e = j["devices"][i];
    const auto& d = (*stored)[i];
    // Members in this order, the device exactly as the plain list writes it.
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "customName", "seenByLatestScan"}));
    EXPECT_EQ(e["device"], model::to_json(d)) << d.id;
    EXPECT_EQ(e["seenByLatestScan"].get<bool>(), d.id == "aa:aa") << d.id;
    if (d.id == "bb:bb") {
      EXPECT_EQ(e["customName"], model::to_json(*db->get_custom_name("bb:bb")));
    } else {
      EXPECT_TRUE(e["customName"].is_null()) << d.id;
    }
  }

  // A later scan replaces what the earlier one saw.
  scan.devices = {test::make_device("cc:cc", "10.0.0.3")};
  scan.timestamp = "2026-02-03T05:00:00.000000+00:00";
  state.scanner->latest_scan().record(scan);
  j = get_json();
  EXPECT_EQ(j["latestScan"], scan.timestamp);
  for (const auto& e : j["devices"])
    EXPECT_EQ(e["seenByLatestScan"].get<bool>(), e["device"]["id"] == "cc:cc") << e.dump();
}

TEST_F(DashboardDevices, EmptyInventory) {
  EXPECT_EQ(get_json().dump(), R"({"devices":[],"latestScan":null})");
}

}  // namespace
}  // namespace tarvo
