// SSDP typing (URN table, then keywords), de-duplication by USN, the Device form.
#include <gtest/gtest.h>

#include "ssdp/device.hpp"

using namespace tarvo::ssdp;
using tarvo::model::DeviceType;
namespace ip = boost::asio::ip;

namespace {

SsdpDevice answer(std::string server, std::string st, std::string usn, std::string addr = "192.168.1.50") {
  return make_device(ip::make_address_v4(addr), AnswerHeaders{std::move(server), std::move(usn), std::move(st)});
}

}  // namespace

TEST(SsdpDevice, UrnTableEveryRow) {
  struct Case {
    const char* st;
    DeviceType want;
  } cases[] = {
      {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", DeviceType::router},
      {"urn:schemas-upnp-org:device:WANDevice:1", DeviceType::router},
      {"urn:schemas-upnp-org:device:WANConnectionDevice:1", DeviceType::router},
      {"urn:schemas-upnp-org:device:MediaRenderer:1", DeviceType::tv},
      {"urn:schemas-upnp-org:device:MediaServer:1", DeviceType::computer},
      {"urn:schemas-upnp-org:device:Basic:1", DeviceType::unknown},
      {"urn:dial-multiscreen-org:service:dial:1", DeviceType::tv},
      {"roku:ecp", DeviceType::tv},
      {"urn:schemas-sony-com:service:IRCC:1", DeviceType::tv},
      {"urn:samsung.com:device:RemoteControlReceiver:1", DeviceType::tv},
      {"urn:lge-com:service:webos-second-screen:1", DeviceType::tv},
      {"urn:schemas-upnp-org:device:Printer:1", DeviceType::printer},
      {"urn:schemas-upnp-org:device:Scanner:1", DeviceType::printer},
      {"urn:Belkin:device:controllee:1", DeviceType::iot},
      {"urn:schemas-wemo-com:service:basicevent:1", DeviceType::iot},
      {"URN:SCHEMAS-UPNP-ORG:DEVICE:PRINTER:1", DeviceType::printer},  // compared lower-cased
  };
  for (const auto& c : cases) EXPECT_EQ(ssdp_device_type(c.st, "Linux UPnP/1.0"), c.want) << c.st;
}

TEST(SsdpDevice, KeywordRulesAfterTheTable) {
  struct Case {
    const char* st;
    const char* server;
    DeviceType want;
  } cases[] = {
      // The table's "unknown" ends the typing, even with a TV maker in the server text.
      {"urn:schemas-upnp-org:device:Basic:1", "Linux Samsung", DeviceType::unknown},
      {"upnp:rootdevice", "Linux router/1.0", DeviceType::router},
      {"upnp:rootdevice", "Home Gateway", DeviceType::router},
      {"upnp:rootdevice", "Roku/9", DeviceType::tv},
      {"upnp:rootdevice", "SAMSUNG", DeviceType::tv},
      {"upnp:rootdevice", "webOS LG", DeviceType::tv},
      {"upnp:rootdevice", "Sony", DeviceType::tv},
      {"urn:schemas-upnp-org:service:MediaRenderer", "x", DeviceType::tv},  // not the device URN
      {"urn:schemas-upnp-org:service:WANDevice", "x", DeviceType::router},
      {"upnp:rootdevice", "Plex", DeviceType::computer},
      {"urn:x:MediaServer", "x", DeviceType::computer},
      {"upnp:rootdevice", "WeMo", DeviceType::iot},
      {"upnp:rootdevice", "belkin", DeviceType::iot},
      {"upnp:rootdevice", "SmartThings", DeviceType::iot},
      {"upnp:rootdevice", "Linux MiniDLNA/1.3.0", DeviceType::unknown},
      {"", "", DeviceType::unknown},
      // Rows in order: "router" comes before "plex".
      {"upnp:rootdevice", "plex router", DeviceType::router},
  };
  for (const auto& c : cases) EXPECT_EQ(ssdp_device_type(c.st, c.server), c.want) << c.st << " / " << c.server;
}

TEST(SsdpDevice, SamsungRendererAnswer) {
  auto d = answer("Linux/4.9 UPnP/1.0 Samsung", "urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:tv");
  EXPECT_EQ(d.name, "Samsung TV");
  EXPECT_EQ(d.vendor, "Samsung");
  EXPECT_EQ(to_device(d, std::nullopt).device_type, DeviceType::tv);
}

TEST(SsdpDevice, DuplicatesByUsnAreDropped) {
  std::vector<SsdpDevice> devices;
  EXPECT_TRUE(add_answer(devices, answer("Roku", "roku:ecp", "uuid:a", "192.168.1.50")));
  EXPECT_FALSE(add_answer(devices, answer("Other", "upnp:rootdevice", "uuid:a", "192.168.1.51")));
  EXPECT_TRUE(add_answer(devices, answer("Roku", "upnp:rootdevice", "uuid:b", "192.168.1.50")));
  EXPECT_TRUE(add_answer(devices, answer("x", "upnp:rootdevice", "", "192.168.1.52")));
  EXPECT_FALSE(add_answer(devices, answer("y", "ssdp:all", "", "192.168.1.53")));  // empty USN is one key
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].ip.to_string(), "192.168.1.50");
  EXPECT_EQ(devices[0].server, "Roku");
  EXPECT_EQ(devices[2].ip.to_string(), "192.168.1.52");
}

TEST(SsdpDevice, ConversionNamesAndIds) {
  struct Case {
    const char* server;
    std::optional<std::string> mac;
    std::string id;
    std::string name;
    std::optional<std::string> vendor;
  } cases[] = {
      {"Linux MiniDLNA/1.3.0", std::nullopt, "ssdp-192.168.1.50", "UPnP Device", std::nullopt},
      {"NETGEAR R7000", std::nullopt, "ssdp-192.168.1.50", "Netgear", "Netgear"},
      {"Roku/9.4", std::string("B8:3E:59:01:02:03"), "b83e59010203", "Roku", "Roku"},
      {"Sony", std::string("00-04-24-aa-bb-cc"), "00-04-24-aa-bb-cc", "Sony TV", "Sony"},
  };
  for (const auto& c : cases) {
    auto d = to_device(answer(c.server, "upnp:rootdevice", "uuid:1"), c.mac);
    EXPECT_EQ(d.id, c.id) << c.server;
    EXPECT_EQ(d.name, c.name) << c.server;
    EXPECT_EQ(d.vendor, c.vendor) << c.server;
    EXPECT_EQ(d.mac, c.mac.value_or("")) << c.server;
    EXPECT_EQ(d.hostname, std::nullopt);
    EXPECT_EQ(d.ip, "192.168.1.50");
    EXPECT_TRUE(d.is_online && d.is_new && !d.is_blocked);
    EXPECT_TRUE(d.open_ports.empty());
    EXPECT_EQ(d.first_seen, d.last_seen);
  }
}
