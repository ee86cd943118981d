// The device list is written without a document; it must match to_json byte for byte.
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "model/device.hpp"

using namespace tarvo;

namespace {

TEST(DeviceJson, DirectTextEqualsTheDocument) {
  model::Device full{"aa:bb", "Living room \"TV\"", "tv.lan", "192.168.1.20", "AA:BB:CC:DD:EE:FF", "Sonos, Inc.",
                  model::DeviceType::tv, true, true, false, "2025-03-01T10:15:30.123456700+00:00",
                  "2025-03-01T10:15:30+00:00", {22, 80, 443, 65535}};
  model::Device bare{"x", std::nullopt, std::nullopt, "10.0.0.1", "", std::nullopt, model::DeviceType::unknown,
                  false, false, true, "", "", {}};
  model::Device odd = full;
  odd.name = std::string("tab\there\nback\\slash \x01 caf\xC3\xA9 \xF0\x9F\x98\x80");
  odd.hostname = std::string("\x7f");
  odd.open_ports = {0};
  std::vector<model::Device> cases{full, bare, odd};
  for (auto t : {model::DeviceType::phone, model::DeviceType::computer, model::DeviceType::tablet, model::DeviceType::router,
                 model::DeviceType::iot, model::DeviceType::printer, model::DeviceType::camera, model::DeviceType::console}) {
    model::Device d = bare;
    d.device_type = t;
    cases.push_back(d);
  }
  for (const auto& d : cases) {
    std::string direct(1, '[');  // appends after what is there
    ASSERT_TRUE(model::append_json(direct, d));
    std::string want(1, '[');
    want += *core::dump_json(model::to_json(d));
    EXPECT_EQ(direct, want) << d.id;
  }
}

TEST(DeviceJson, InvalidTextRefusedThenTheDocumentWritesItLossy) {
  model::Device d{"id", std::nullopt, std::string("bad \xFF"), "1.2.3.4", "m", std::nullopt,
               model::DeviceType::unknown, true, false, false, "t", "t", {}};
  std::string out;
  EXPECT_FALSE(model::append_json(out, d));
  auto text = core::dump_json(model::to_json(d));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"hostname\":\"bad \xEF\xBF\xBD\""), std::string::npos) << *text;
}

}  // namespace
