// Folding replies per address, the type and vendor rules, and the Device form.
#include <gtest/gtest.h>

#include "core/time_text.hpp"
#include "mdns/device.hpp"

using namespace tarvo::mdns;
using tarvo::model::DeviceType;
namespace ip = boost::asio::ip;

namespace {

MdnsDevice dev(std::string name, std::vector<std::string> types, std::string addr = "192.168.1.40") {
  MdnsDevice d{ip::make_address_v4(addr), std::move(name), {}};
  for (auto& t : types) d.services.push_back({std::move(t)});
  return d;
}

std::vector<std::string> types_of(const MdnsDevice& d) {
  std::vector<std::string> out;
  for (const auto& s : d.services) out.push_back(s.service_type);
  return out;
}

}  // namespace

TEST(MdnsDevice, RepliesFromOneAddressMergeServicesAndKeepTheFirstName) {
  std::vector<MdnsDevice> devices;
  auto a = ip::make_address_v4("192.168.1.40");
  auto b = ip::make_address_v4("192.168.1.41");
  add_reply(devices, a, {"Den-TV", {"_airplay._tcp.local"}});
  add_reply(devices, a, {"Other", {"_raop._tcp.local", "_airplay._tcp.local"}});
  add_reply(devices, b, {std::nullopt, {"_ssh._tcp.local"}});
  add_reply(devices, b, {"late-name", {}});  // names no queried type: ignored
  add_reply(devices, ip::make_address_v4("192.168.1.42"), {"nobody", {}});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "Den-TV");
  EXPECT_EQ(types_of(devices[0]), (std::vector<std::string>{"_airplay._tcp.local", "_raop._tcp.local"}));
  EXPECT_EQ(devices[1].name, "192.168.1.41");  // no host name heard: the dotted address
  EXPECT_EQ(types_of(devices[1]), (std::vector<std::string>{"_ssh._tcp.local"}));
}

TEST(MdnsDevice, TypeRules) {
  struct Case {
    std::vector<std::string> types;
    DeviceType want;
  } cases[] = {
      {{"_airplay._tcp.local"}, DeviceType::tv},
      {{"_raop._tcp.local"}, DeviceType::tv},
      {{"_googlecast._tcp.local"}, DeviceType::tv},
      {{"_ipp._tcp.local"}, DeviceType::printer},
      {{"_ipps._tcp.local"}, DeviceType::printer},
      {{"_pdl-datastream._tcp.local"}, DeviceType::printer},
      {{"_scanner._tcp.local"}, DeviceType::printer},
      {{"_companion-link._tcp.local"}, DeviceType::phone},
      {{"_apple-mobdev2._tcp.local"}, DeviceType::phone},
      {{"_homekit._tcp.local"}, DeviceType::iot},
      {{"_hap._tcp.local"}, DeviceType::iot},
      {{"_hue._tcp.local"}, DeviceType::iot},
      {{"_sonos._tcp.local"}, DeviceType::iot},
      {{"_spotify-connect._tcp.local"}, DeviceType::iot},
      {{"_ssh._tcp.local"}, DeviceType::computer},
      {{"_sftp-ssh._tcp.local"}, DeviceType::computer},
      {{"_smb._tcp.local"}, DeviceType::computer},
      {{"_afpovertcp._tcp.local"}, DeviceType::computer},
      {{"_http._tcp.local"}, DeviceType::unknown},
      {{"_mqtt._tcp.local", "_coap._udp.local"}, DeviceType::unknown},
      {{}, DeviceType::unknown},
      // The first service that matches decides, not the first row.
      {{"_http._tcp.local", "_ssh._tcp.local", "_airplay._tcp.local"}, DeviceType::computer},
      {{"_hap._tcp.local", "_ipp._tcp.local"}, DeviceType::iot},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdns_device_type(dev("x", c.types)), c.want) << (c.types.empty() ? "none" : c.types.front());
  }
}

TEST(MdnsDevice, VendorRules) {
  struct Case {
    std::string name;
    std::vector<std::string> types;
    std::optional<std::string> want;
  } cases[] = {
      {"Johns-iPhone", {"_http._tcp.local"}, "Apple"},
      {"Office-iPad", {}, "Apple"},
      {"anna-MacBook-Pro", {"_googlecast._tcp.local"}, "Apple"},  // the name comes first
      {"iMac", {}, "Apple"},
      {"Chromecast-Ultra", {"_airplay._tcp.local"}, "Google"},
      {"google-home-mini", {}, "Google"},
      {"Living-Room-Sonos", {"_spotify-connect._tcp.local"}, "Sonos"},
      {"box", {"_http._tcp.local", "_airplay._tcp.local"}, "Apple"},
      {"box", {"_homekit._tcp.local"}, "Apple"},
      {"box", {"_companion-link._tcp.local"}, "Apple"},
      {"box", {"_googlecast._tcp.local", "_airplay._tcp.local"}, "Google"},
      {"box", {"_sonos._tcp.local"}, "Sonos"},
      {"box", {"_hue._tcp.local"}, "Philips"},
      {"box", {"_http._tcp.local"}, std::nullopt},
      {"192.168.1.40", {"_ssh._tcp.local"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mdns_vendor(dev(c.name, c.types)), c.want) << c.name;
}

TEST(MdnsDevice, ConversionWithoutMac) {
  auto d = to_device(dev("Living-Room-Sonos", {"_spotify-connect._tcp.local"}), std::nullopt);
  EXPECT_EQ(d.id, "mdns-192.168.1.40");
  EXPECT_EQ(d.mac, "");
  EXPECT_EQ(d.ip, "192.168.1.40");
  EXPECT_EQ(d.name, "Living-Room-Sonos");
  EXPECT_EQ(d.hostname, "Living-Room-Sonos");
  EXPECT_EQ(d.vendor, "Sonos");
  EXPECT_EQ(d.device_type, DeviceType::iot);
  EXPECT_TRUE(d.is_online);
  EXPECT_TRUE(d.is_new);
  EXPECT_FALSE(d.is_blocked);
  EXPECT_TRUE(d.open_ports.empty());
  EXPECT_EQ(d.first_seen, d.last_seen);
  EXPECT_TRUE(tarvo::core::parse_time(d.first_seen));
}

TEST(MdnsDevice, ConversionWithMacTakesTheSweepsIdentity) {
  struct Case {
    const char* mac;
    const char* id;
  } cases[] = {
      {"AA:BB:CC:DD:EE:FF", "aabbccddeeff"},
      {"02:42:0a:e7:00:14", "02420ae70014"},
      {"AA-BB-CC-DD-EE-FF", "aa-bb-cc-dd-ee-ff"},
  };
  for (const auto& c : cases) {
    auto d = to_device(dev("printer", {"_ipp._tcp.local"}), std::string(c.mac));
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.mac, c.mac);  // the MAC itself stays as the neighbour table gave it
    EXPECT_EQ(d.device_type, DeviceType::printer);
    EXPECT_EQ(d.vendor, std::nullopt);
  }
}

TEST(MdnsDevice, FriendlyNameAndModelOnlyWithTheOption) {
  std::vector<MdnsDevice> devices;
  auto a = ip::make_address_v4("192.168.1.40");
  ReplyFacts first{"Chromecast-4f1e", {"_googlecast._tcp.local"}};
  first.instance_name = "Chromecast-4f1e6a0c";
  ReplyFacts second{std::nullopt, {"_googlecast._tcp.local"}};
  second.instance_name = "ignored: the first instance stays";
  second.txt_name = "Living Room TV";  // heard later, still taken: it is the first TXT name
  second.model = "Chromecast";
  add_reply(devices, a, first);
  add_reply(devices, a, second);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].instance_name, "Chromecast-4f1e6a0c");
  EXPECT_EQ(friendly_name(devices[0]), "Living Room TV");

  auto plain = to_device(devices[0], std::nullopt);
  EXPECT_EQ(plain.name, "Chromecast-4f1e");  // the host name, as without the option
  EXPECT_FALSE(plain.model);
  auto named = to_device(devices[0], std::nullopt, true);
  EXPECT_EQ(named.name, "Living Room TV");
  EXPECT_EQ(named.hostname, "Chromecast-4f1e");  // the host name stays the host name
  EXPECT_EQ(named.model, "Chromecast");
  EXPECT_EQ(named.vendor, "Google");  // the vendor rules still read the host name and services

  // Without a TXT name the instance names the device; without either the host name does.
  MdnsDevice d = dev("Den-TV", {"_airplay._tcp.local"});
  d.instance_name = "Den";
  EXPECT_EQ(to_device(d, std::nullopt, true).name, "Den");
  d.instance_name.reset();
  EXPECT_EQ(to_device(d, std::nullopt, true).name, "Den-TV");
}
