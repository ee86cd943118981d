// Devices named by newer maker tables: the next store of a device typed
// "unknown", and the start-up batch for devices stored without a vendor.
#include <gtest/gtest.h>

#include "db_test_fixture.hpp"
#include "device_fixture.hpp"

using namespace tarvo;
using model::Device;
using model::DeviceType;

namespace {

class DeviceVendors : public test::DbTest {
 protected:
  Device stored(std::string id, std::optional<std::string> vendor, DeviceType type) {
    Device d = test::make_device(id, "192.168.1.30", "24:6F:28:00:00:01", "2025-03-01T10:00:00+00:00");
    d.name = "first name " + id;
    d.vendor = std::move(vendor);
    d.device_type = type;
    d.is_new = true;
    EXPECT_TRUE(db->upsert_device(d));
    return d;
  }
};

}  // namespace

TEST_F(DeviceVendors, NextStoreTypesOnlyAnUnknownDevice) {
  struct Case {
    DeviceType stored, scanned, after;
  };
  const Case cases[] = {
      {DeviceType::unknown, DeviceType::camera, DeviceType::camera},
      {DeviceType::tv, DeviceType::camera, DeviceType::tv},
      {DeviceType::tv, DeviceType::unknown, DeviceType::tv},
      {DeviceType::unknown, DeviceType::unknown, DeviceType::unknown},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto id = "dev" + std::to_string(i++);
    Device d = stored(id, std::nullopt, c.stored);
    d.vendor = "Hikvision";
    d.device_type = c.scanned;
    d.name = "a later name";
    ASSERT_TRUE(db->upsert_device(d));
    auto back = db->get_device(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->device_type, c.after) << id;
    EXPECT_EQ(back->vendor, "Hikvision") << id;
    EXPECT_EQ(back->name, "first name " + id) << id;
  }
}

TEST_F(DeviceVendors, StartUpBatchNamesOnlyDevicesWithoutVendor) {
  stored("none-unknown", std::nullopt, DeviceType::unknown);
  stored("none-tv", std::nullopt, DeviceType::tv);
  stored("has-vendor", "Kept", DeviceType::unknown);
  stored("empty-vendor", "", DeviceType::unknown);
  stored("not-found", std::nullopt, DeviceType::unknown);
  ASSERT_TRUE(db->set_device_blocked(true, "none-tv"));

  auto without = db->get_devices_without_vendor();
  ASSERT_TRUE(without);
  std::vector<std::string> ids;
  for (const auto& d : *without) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"none-unknown", "none-tv", "empty-vendor", "not-found"}));

  // A scan stores a vendor between the read and the batch: the scan's stays.
  exec("UPDATE devices SET vendor = 'From a scan' WHERE id = 'empty-vendor'");
  auto named = db->set_device_vendors({{"none-unknown", "Espressif", DeviceType::iot},
                                       {"none-tv", "Espressif", DeviceType::iot},
                                       {"empty-vendor", "Espressif", DeviceType::iot},
                                       {"has-vendor", "Espressif", DeviceType::iot},
                                       {"missing-id", "Espressif", DeviceType::iot}});
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(*named, 2u);

  auto get = [&](const char* id) {
    auto d = db->get_device(id);
    EXPECT_TRUE(d) << id;
    return d.value_or(Device{});
  };
  EXPECT_EQ(get("none-unknown").vendor, "Espressif");
  EXPECT_EQ(get("none-unknown").device_type, DeviceType::iot);
  EXPECT_EQ(get("none-tv").vendor, "Espressif");
  EXPECT_EQ(get("none-tv").device_type, DeviceType::tv);
  EXPECT_TRUE(get("none-tv").is_blocked);
  EXPECT_TRUE(get("none-tv").is_new) << "naming is not a sighting";
  EXPECT_EQ(get("none-tv").name, "first name none-tv");
  EXPECT_EQ(get("empty-vendor").vendor, "From a scan");
  EXPECT_EQ(get("has-vendor").vendor, "Kept");
  EXPECT_EQ(get("has-vendor").device_type, DeviceType::unknown);
  EXPECT_EQ(get("not-found").vendor, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 5);

  auto nothing = db->set_device_vendors({});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
}
