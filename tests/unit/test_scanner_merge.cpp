// The merge of one scan as a table of source combinations, and the gateway.
#include <gtest/gtest.h>

#include <set>

#include "device_fixture.hpp"
#include "model/device.hpp"
#include "scanner/merge.hpp"
#include "scanner/scanner.hpp"

using namespace tarvo;
using model::Device;
using model::DeviceType;
using scanner::DeviceMerge;
using scanner::MergeInput;
namespace ip = boost::asio::ip;

namespace {

Device swept(std::string ip, std::string mac, std::optional<std::string> name, std::optional<std::string> vendor,
             DeviceType type, std::optional<std::string> hostname = std::nullopt) {
  Device d = test::make_device(scanner::device_id_from_mac(mac), std::move(ip), mac, "2025-01-01T00:00:00+00:00");
  d.name = std::move(name);
  d.hostname = std::move(hostname);
  d.vendor = std::move(vendor);
  d.device_type = type;
  d.open_ports = {22, 80};
  return d;
}

mdns::MdnsDevice heard_mdns(std::string ip, std::string name, std::vector<std::string> types) {
  mdns::MdnsDevice d{ip::make_address_v4(ip), std::move(name), {}};
  for (auto& t : types) d.services.push_back({std::move(t)});
  return d;
}

ssdp::SsdpDevice heard_ssdp(std::string ip, std::string server, std::string st) {
  return ssdp::make_device(ip::make_address_v4(ip), ssdp::AnswerHeaders{std::move(server), "uuid:" + ip, std::move(st)});
}

const Device* at(const std::vector<Device>& v, const std::string& ip) {
  for (const auto& d : v)
    if (d.ip == ip) return &d;
  return nullptr;
}

const std::optional<std::string> kNoMac;
const std::optional<std::string> kMac = std::string("AA:BB:CC:00:00:01");

}  // namespace

struct MergeCase {
  const char* what;
  MergeInput in;
  // What the one device at 10.0.0.5 ends as.
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> hostname;
  std::optional<std::string> vendor;
  DeviceType type;
  std::string mac;
  std::vector<std::uint16_t> ports;
};

TEST(ScannerMerge, SourceCombinations) {
  const std::string ip = "10.0.0.5";
  const std::vector<std::uint16_t> swept_ports = {22, 80};
  std::vector<MergeCase> cases = {
      {"sweep only",
       {{swept(ip, "AA:BB:CC:00:00:01", "nas", "Synology", DeviceType::computer)}, {}, {}},
       "aabbcc000001", "nas", std::nullopt, "Synology", DeviceType::computer, "AA:BB:CC:00:00:01", swept_ports},
      {"mDNS only, MAC known: the sweep's identity",
       {{}, {{heard_mdns(ip, "Den-TV", {"_airplay._tcp.local"}), kMac}}, {}},
       "aabbcc000001", "Den-TV", "Den-TV", "Apple", DeviceType::tv, "AA:BB:CC:00:00:01", {}},
      {"mDNS only, no MAC",
       {{}, {{heard_mdns(ip, "Den-TV", {"_airplay._tcp.local"}), kNoMac}}, {}},
       "mdns-10.0.0.5", "Den-TV", "Den-TV", "Apple", DeviceType::tv, "", {}},
      {"SSDP only, MAC known: the sweep's identity",
       {{}, {}, {{heard_ssdp(ip, "Roku/9", "roku:ecp"), kMac}}},
       "aabbcc000001", "Roku", std::nullopt, "Roku", DeviceType::tv, "AA:BB:CC:00:00:01", {}},
      {"SSDP only, no MAC",
       {{}, {}, {{heard_ssdp(ip, "MiniDLNA", "upnp:rootdevice"), kNoMac}}},
       "ssdp-10.0.0.5", "UPnP Device", std::nullopt, std::nullopt, DeviceType::unknown, "", {}},
      {"sweep + mDNS: sweep keeps what it has, mDNS fills the gaps",
       {{swept(ip, "AA:BB:CC:00:00:01", std::nullopt, std::nullopt, DeviceType::unknown)},
        {{heard_mdns(ip, "Den-TV", {"_airplay._tcp.local"}), kMac}},
        {}},
       "aabbcc000001", "Den-TV", "Den-TV", "Apple", DeviceType::tv, "AA:BB:CC:00:00:01", swept_ports},
      {"sweep + mDNS: a typed, named sweep record does not change",
       {{swept(ip, "AA:BB:CC:00:00:01", "nas", "Synology", DeviceType::computer, "nas.lan")},
        {{heard_mdns(ip, "Den-TV", {"_airplay._tcp.local"}), kMac}},
        {}},
       "aabbcc000001", "nas", "nas.lan", "Synology", DeviceType::computer, "AA:BB:CC:00:00:01", swept_ports},
      {"sweep + mDNS: a name but no host name",
       {{swept(ip, "AA:BB:CC:00:00:01", "NAS-NETBIOS", std::nullopt, DeviceType::computer)},
        {{heard_mdns(ip, "nas", {"_http._tcp.local"}), kMac}},
        {}},
       "aabbcc000001", "NAS-NETBIOS", "nas", std::nullopt, DeviceType::computer, "AA:BB:CC:00:00:01", swept_ports},
      {"sweep + SSDP: sweep keeps name and vendor, type only when unknown",
       {{swept(ip, "AA:BB:CC:00:00:01", "box", "Intel", DeviceType::unknown)},
        {},
        {{heard_ssdp(ip, "Linux Samsung", "urn:schemas-upnp-org:device:MediaRenderer:1"), kMac}}},
       "aabbcc000001", "box", std::nullopt, "Intel", DeviceType::tv, "AA:BB:CC:00:00:01", swept_ports},
      {"sweep + SSDP: a typed sweep record keeps its type",
       {{swept(ip, "AA:BB:CC:00:00:01", std::nullopt, std::nullopt, DeviceType::computer)},
        {},
        {{heard_ssdp(ip, "Roku/9", "roku:ecp"), kMac}}},
       "aabbcc000001", "Roku", std::nullopt, "Roku", DeviceType::computer, "AA:BB:CC:00:00:01", swept_ports},
      {"sweep + SSDP: an absent SSDP name stays absent (no fallback name)",
       {{swept(ip, "AA:BB:CC:00:00:01", std::nullopt, std::nullopt, DeviceType::unknown)},
        {},
        {{heard_ssdp(ip, "MiniDLNA", "urn:schemas-upnp-org:device:MediaServer:1"), kMac}}},
       "aabbcc000001", std::nullopt, std::nullopt, std::nullopt, DeviceType::computer, "AA:BB:CC:00:00:01",
       swept_ports},
      {"mDNS + SSDP: mDNS first, SSDP fills what is absent",
       {{},
        {{heard_mdns(ip, "printer", {"_http._tcp.local"}), kNoMac}},
        {{heard_ssdp(ip, "Linux Samsung", "urn:schemas-upnp-org:device:Printer:1"), kNoMac}}},
       "mdns-10.0.0.5", "printer", "printer", "Samsung", DeviceType::printer, "", {}},
      {"all three: sweep, then mDNS, then SSDP",
       {{swept(ip, "AA:BB:CC:00:00:01", std::nullopt, std::nullopt, DeviceType::unknown)},
        {{heard_mdns(ip, "printer", {"_ipp._tcp.local"}), kMac}},
        {{heard_ssdp(ip, "Roku/9", "roku:ecp"), kMac}}},
       "aabbcc000001", "printer", "printer", "Roku", DeviceType::printer, "AA:BB:CC:00:00:01", swept_ports},
  };
  for (auto& c : cases) {
    auto devices = scanner::merge_sources(std::move(c.in)).take();
    ASSERT_EQ(devices.size(), 1u) << c.what;
    const auto& d = devices[0];
    EXPECT_EQ(d.ip, ip) << c.what;
    EXPECT_EQ(d.id, c.id) << c.what;
    EXPECT_EQ(d.name, c.name) << c.what;
    EXPECT_EQ(d.hostname, c.hostname) << c.what;
    EXPECT_EQ(d.vendor, c.vendor) << c.what;
    EXPECT_EQ(d.device_type, c.type) << c.what;
    EXPECT_EQ(d.mac, c.mac) << c.what;
    EXPECT_EQ(d.open_ports, c.ports) << c.what;
  }
}

TEST(ScannerMerge, DevicesAtOtherAddressesStaySeparate) {
  MergeInput in;
  in.swept = {swept("10.0.0.1", "AA:BB:CC:00:00:01", std::nullopt, std::nullopt, DeviceType::router),
              swept("10.0.0.2", "AA:BB:CC:00:00:02", std::nullopt, std::nullopt, DeviceType::unknown)};
  in.mdns = {{heard_mdns("10.0.0.2", "ws", {"_ssh._tcp.local"}), std::string("AA:BB:CC:00:00:02")},
             {heard_mdns("10.0.0.3", "tv", {"_airplay._tcp.local"}), kNoMac}};
  in.ssdp = {{heard_ssdp("10.0.0.4", "Roku", "roku:ecp"), kNoMac}, {heard_ssdp("10.0.0.3", "Roku", "roku:ecp"), kNoMac}};
  auto devices = scanner::merge_sources(std::move(in)).take();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(at(devices, "10.0.0.2")->device_type, DeviceType::computer);
  EXPECT_EQ(at(devices, "10.0.0.3")->id, "mdns-10.0.0.3");
  EXPECT_EQ(at(devices, "10.0.0.3")->vendor, "Apple");  // mDNS's vendor, SSDP only fills absent ones
  EXPECT_EQ(at(devices, "10.0.0.4")->id, "ssdp-10.0.0.4");
  std::set<std::string> ids;
  for (const auto& d : devices) ids.insert(d.id);
  EXPECT_EQ(ids.size(), devices.size());
}

TEST(ScannerMerge, GatewayAddedAsRouterOnlyWhenAbsent) {
  DeviceMerge m;
  m.add_swept(swept("10.0.0.7", "AA:BB:CC:00:00:07", std::nullopt, std::nullopt, DeviceType::printer));
  EXPECT_TRUE(m.has("10.0.0.7"));
  EXPECT_FALSE(m.has("10.0.0.1"));
  m.add_gateway("10.0.0.1", swept("10.0.0.1", "AA:BB:CC:00:00:01", "gw", std::nullopt, DeviceType::computer));
  // Already there (found by the sweep): not re-typed.
  m.add_gateway("10.0.0.7", swept("10.0.0.7", "AA:BB:CC:00:00:07", std::nullopt, std::nullopt, DeviceType::unknown));
  auto devices = m.take();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(at(devices, "10.0.0.1")->device_type, DeviceType::router);
  EXPECT_EQ(at(devices, "10.0.0.1")->name, "gw");
  EXPECT_EQ(at(devices, "10.0.0.7")->device_type, DeviceType::printer);
}

namespace {

mdns::MdnsDevice named_mdns(std::string ip, std::string host, std::optional<std::string> instance,
                            std::optional<std::string> model) {
  auto d = heard_mdns(std::move(ip), std::move(host), {"_airplay._tcp.local"});
  d.instance_name = std::move(instance);
  d.model = std::move(model);
  return d;
}

ssdp::SsdpDevice described_ssdp(std::string ip, std::string server, std::optional<std::string> friendly,
                                std::optional<std::string> maker, std::optional<std::string> model) {
  auto d = heard_ssdp(std::move(ip), std::move(server), "urn:schemas-upnp-org:device:MediaRenderer:1");
  d.description = ssdp::DeviceDescription{std::move(friendly), std::move(maker), std::move(model)};
  return d;
}

}  // namespace

// With friendly names a name a person gave replaces one that only repeats the
// host name or the address; any other name (a NetBIOS name, one from an earlier
// source's friendly name) stays, and the first model heard is kept.
TEST(ScannerMerge, FriendlyNamesReplaceOnlyHostLikeNames) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    MergeInput in;
    bool friendly;
    O name, vendor, model;
  };
  const std::string ip = "10.0.0.5";
  std::vector<Case> cases;
  auto add = [&](const char* what, MergeInput in, bool friendly, O name, O vendor, O model) {
    cases.push_back({what, std::move(in), friendly, std::move(name), std::move(vendor), std::move(model)});
  };
  {
    MergeInput in;
    in.mdns = {{named_mdns(ip, "Den-TV", "Den", "AppleTV6,2"), kMac}};
    add("mDNS alone, option off: the Part's host name, no model", in, false, "Den-TV", "Apple", O{});
    add("mDNS alone, option on: the instance name and the model", in, true, "Den", "Apple", "AppleTV6,2");
  }
  {
    MergeInput in;
    in.swept = {swept(ip, *kMac, "nas", O{}, DeviceType::unknown, "NAS.lan")};
    in.mdns = {{named_mdns(ip, "nas", "Family Photos", O{}), kMac}};
    add("swept name is the host name's first label in another case", in, true, "Family Photos", "Apple", O{});
  }
  {
    MergeInput in;
    in.swept = {swept(ip, *kMac, "OFFICE-PC", "Dell", DeviceType::computer, "desktop-7.lan")};
    in.mdns = {{named_mdns(ip, "desktop-7", "Someone's Mac", O{}), kMac}};
    add("a NetBIOS name that is no host name stays", in, true, "OFFICE-PC", "Dell", O{});
  }
  {
    MergeInput in;
    in.swept = {swept(ip, *kMac, ip, O{}, DeviceType::unknown)};
    in.ssdp = {{described_ssdp(ip, "Linux UPnP/1.0 Samsung", "[TV] Living Room", "Samsung Electronics", "UE55TU7100"),
                kMac}};
    add("a name that is the address gives way to the friendlyName", in, true, "[TV] Living Room", "Samsung",
        "UE55TU7100");
  }
  {
    MergeInput in;
    in.swept = {swept(ip, *kMac, O{}, O{}, DeviceType::unknown)};
    in.ssdp = {{described_ssdp(ip, "Linux/5.4 UPnP/1.0 minidlna", "Media", "Acme Media Co.", "MS-1"), kMac}};
    add("the manufacturer is the vendor where none is known", in, true, "Media", "Acme Media Co.", "MS-1");
    add("without the option the description is not read", in, false, O{}, O{}, O{});
  }
  {
    MergeInput in;
    in.mdns = {{named_mdns(ip, "den", "Den (mDNS)", "AppleTV6,2"), kMac}};
    in.ssdp = {{described_ssdp(ip, "Linux", "Den (UPnP)", "Apple", "Other model"), kMac}};
    add("mDNS's friendly name and model come before SSDP's", in, true, "Den (mDNS)", "Apple", "AppleTV6,2");
  }
  {
    MergeInput in;
    in.ssdp = {{described_ssdp(ip, "Linux", O{}, "Acme", "X1"), kNoMac}};
    add("no friendlyName: named by the maker it states", in, true, "Acme", "Acme", "X1");
  }
  for (auto& c : cases) {
    auto devices = scanner::merge_sources(c.in, c.friendly).take();
    ASSERT_EQ(devices.size(), 1u) << c.what;
    EXPECT_EQ(devices[0].name, c.name) << c.what;
    EXPECT_EQ(devices[0].vendor, c.vendor) << c.what;
    EXPECT_EQ(devices[0].model, c.model) << c.what;
  }
}
