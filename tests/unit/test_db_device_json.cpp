// The device list is written without a document; it must match to_json byte for byte.
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "db/device.hpp"

using namespace tarvo;

namespace {

TEST(DeviceJson, DirectTextEqualsTheDocument) {
  db::Device full{"aa:bb", "Living room \"TV\"", "tv.lan", "192.168.1.20", "AA:BB:CC:DD:EE:FF", "Sonos, Inc.",
                  db::DeviceType::tv, true, true, false, "2025-03-01T10:15:30.123456700+00:00",
                  "2025-03-01T10:15:30+00:00", {22, 80, 443, 65535}};
  db::Device bare{"x", std::nullopt, std::nullopt, "10.0.0.1", "", std::nullopt, db::DeviceType::unknown,
                  false, false, true, "", "", {}};
  db::Device odd = full;
  odd.name = std::string("tab\there\nback\\slash \x01 caf\xC3\xA9 \xF0\x9F\x98\x80");
  odd.hostname = std::string("\x7f");
  odd.open_ports = {0};
  std::vector<db::Device> cases{full, bare, odd};
  for (auto t : {db::DeviceType::phone, db::DeviceType::computer, db::DeviceType::tablet, db::DeviceType::router,
                 db::DeviceType::iot, db::DeviceType::printer, db::DeviceType::camera, db::DeviceType::console}) {
    db::Device d = bare;
    d.device_type = t;
    cases.push_back(d);
  }
  for (const auto& d : cases) {
    std::string direct(1, '[');  // appends after what is there
    ASSERT_TRUE(db::write_json(direct, d));
    std::string want(1, '[');
    want += *core::dump_json(db::to_json(d));
    EXPECT_EQ(direct, want) << d.id;
  }
}

TEST(DeviceJson, InvalidTextRefusedThenTheDocumentWritesItLossy) {
  db::Device d{"id", std::nullopt, std::string("bad \xFF"), "1.2.3.4", "m", std::nullopt,
               db::DeviceType::unknown, true, false, false, "t", "t", {}};
  std::string out;
  EXPECT_FALSE(db::write_json(out, d));
  auto text = core::dump_json(db::to_json(d));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"hostname\":\"bad \xEF\xBF\xBD\""), std::string::npos) << *text;
}

}  // namespace
