// The Windows layer's pure choices: route and adapter selection, the Wi-Fi
// interface and SSID text, masks, Wi-Fi signal, neighbour MACs, and the Base64 text of protected secrets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/windows/parsers/facts.hpp"
#include "platform/windows/parsers/wifi_security.hpp"

using namespace tarvo::platform;
using namespace tarvo::platform::windows_facts;

namespace {

Adapter ethernet() {
  return {.guid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
          .if_index = 4,
          .if_type = 6,
          .up = true,
          .ipv4 = {{"192.168.1.20", 24}},
          .gateways = {"192.168.1.1"},
          .dns_servers = {"192.168.1.1", "1.1.1.1"},
          .mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
}

Adapter wifi() {
  return {.guid = "{0B0C36F4-5D2E-4C3A-9F1E-2A7B8C9D0E1F}",
          .if_index = 9,
          .if_type = kIfTypeWifi,
          .up = true,
          .ipv4 = {{"10.0.0.7", 16}},
          .gateways = {"10.0.0.1"},
          .dns_servers = {"10.0.0.1"},
          .mac = {0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22}};
}

}  // namespace

TEST(WindowsFacts, DefaultRouteChoosesTheAdapter) {
  Adapter down = wifi();
  down.up = false;
  Adapter no_v4 = wifi();
  no_v4.ipv4.clear();
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<Route> routes;
    std::optional<std::string> ip, mask, gateway;
    bool is_wifi;
  } cases[] = {
      {"lowest metric wins", {ethernet(), wifi()}, {{4, 0, "192.168.1.1", 50}, {9, 0, "10.0.0.1", 35}}, "10.0.0.7",
       "255.255.0.0", "10.0.0.1", true},
      {"non-default routes ignored", {ethernet(), wifi()}, {{9, 8, "10.0.0.1", 1}, {4, 0, "192.168.1.1", 50}},
       "192.168.1.20", "255.255.255.0", "192.168.1.1", false},
      {"route of a down adapter ignored", {ethernet(), down}, {{9, 0, "10.0.0.1", 1}, {4, 0, "192.168.1.1", 50}},
       "192.168.1.20", "255.255.255.0", "192.168.1.1", false},
      {"route of an adapter without IPv4 ignored", {ethernet(), no_v4},
       {{9, 0, "10.0.0.1", 1}, {4, 0, "192.168.1.1", 50}}, "192.168.1.20", "255.255.255.0", "192.168.1.1", false},
      {"equal metrics: first listed", {ethernet(), wifi()}, {{9, 0, "10.0.0.1", 5}, {4, 0, "192.168.1.1", 5}},
       "10.0.0.7", "255.255.0.0", "10.0.0.1", true},
      {"on-link default route takes the adapter's gateway", {ethernet()}, {{4, 0, "0.0.0.0", 5}}, "192.168.1.20",
       "255.255.255.0", "192.168.1.1", false},
      {"no default route: first adapter with a gateway", {no_v4, ethernet()}, {}, "192.168.1.20", "255.255.255.0",
       "192.168.1.1", false},
      {"nothing usable", {down}, {{77, 0, "10.9.9.9", 1}}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkFacts f = facts_from(c.adapters, c.routes);
    EXPECT_EQ(f.local_ip, c.ip);
    EXPECT_EQ(f.subnet_mask, c.mask);
    EXPECT_EQ(f.gateway_ip, c.gateway);
    EXPECT_EQ(f.is_wifi, c.is_wifi);
    EXPECT_FALSE(f.ssid.has_value());
    if (c.ip == "192.168.1.20") {
      EXPECT_EQ(f.dns_servers, ethernet().dns_servers);
    } else if (c.ip == "10.0.0.7") {
      EXPECT_EQ(f.dns_servers, wifi().dns_servers);
    } else {
      EXPECT_TRUE(f.dns_servers.empty());
    }
  }
}

TEST(WindowsFacts, WifiInterfaceIsTheRouteAdaptersByGuid) {
  Adapter no_guid = wifi();
  no_guid.guid.clear();
  const std::string eth = ethernet().guid, wl = wifi().guid;
  struct Case {
    const char* name;
    Adapter adapter;
    std::vector<WlanInterface> listed;
    std::optional<std::size_t> index;
  } cases[] = {
      {"the route's adapter, not the first connected", wifi(),
       {{"{11111111-2222-3333-4444-555555555555}", true}, {wl, false}}, 1},
      {"letter case does not matter", wifi(), {{"{0b0c36f4-5d2e-4c3a-9f1e-2a7b8c9d0e1f}", true}}, 0},
      // Wine calls every link Ethernet; the Wi-Fi API's list decides.
      {"listed adapter of another type", ethernet(), {{wl, true}, {eth, true}}, 1},
      {"not listed", ethernet(), {{wl, true}}, std::nullopt},
      {"no interfaces", wifi(), {}, std::nullopt},
      {"an adapter without a GUID matches nothing", no_guid, {{"", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wlan_interface_of(c.adapter, c.listed), c.index);
  }
}

TEST(WindowsFacts, ChosenAdapterIsTheOneFactsComeFrom) {
  std::vector<Adapter> adapters = {ethernet(), wifi()};
  const Adapter* a = chosen_adapter(adapters, {{4, 0, "192.168.1.1", 50}, {9, 0, "10.0.0.1", 35}});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->guid, wifi().guid);
  a = chosen_adapter(adapters, {});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->guid, ethernet().guid);
  EXPECT_EQ(chosen_adapter({}, {{4, 0, "192.168.1.1", 1}}), nullptr);
}

TEST(WindowsFacts, SsidOctetsAreLossyText) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    const char* name;
    std::string octets;
    std::optional<std::string> text;
  } cases[] = {
      {"hidden network", "", std::nullopt},
      {"ASCII", "Home-5G", "Home-5G"},
      {"UTF-8", "Caf\xc3\xa9 \xe6\x95\xb0", "Caf\xc3\xa9 \xe6\x95\xb0"},
      {"Latin-1", "Caf\xe9", "Caf" + fffd},
      {"Windows-1251", "\xc4\xee\xec", fffd + fffd + fffd},
      {"cut UTF-8 sequence", "ab\xe6\x95", "ab" + fffd},
      {"NUL octet", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"all 32 octets", std::string(32, '\xff'), [&] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += fffd;
         return s;
       }()},
      {"longer than an SSID can be", std::string(32, 'x') + "tail", std::string(32, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ssid_text(c.octets), c.text);
  }
}

TEST(WindowsFacts, MasksAndSignal) {
  EXPECT_EQ(prefix_to_mask(0), "0.0.0.0");
  EXPECT_EQ(prefix_to_mask(1), "128.0.0.0");
  EXPECT_EQ(prefix_to_mask(20), "255.255.240.0");
  EXPECT_EQ(prefix_to_mask(31), "255.255.255.254");
  EXPECT_EQ(prefix_to_mask(32), "255.255.255.255");
  EXPECT_EQ(prefix_to_mask(40), "255.255.255.255");
  EXPECT_EQ(wlan_quality_to_dbm(0), -100);
  EXPECT_EQ(wlan_quality_to_dbm(85), -49);
  EXPECT_EQ(wlan_quality_to_dbm(100), -40);
  EXPECT_EQ(wlan_quality_to_dbm(250), -40);
}

TEST(WindowsFacts, NeighbourMac) {
  std::vector<Neighbour> table = {
      {"192.168.1.1", {0x10, 0x20, 0x30, 0x40, 0x50, 0x6F}, true},
      {"192.168.1.30", {0x10, 0x20, 0x30, 0x40, 0x50, 0x61}, false},  // incomplete or unreachable
      {"192.168.1.31", {0, 0, 0, 0, 0, 0}, true},
      {"192.168.1.32", {}, true},
  };
  std::vector<Adapter> adapters = {ethernet()};
  EXPECT_EQ(neighbour_mac_from("192.168.1.1", table, adapters), "10:20:30:40:50:6f");
  EXPECT_EQ(neighbour_mac_from("192.168.1.20", table, adapters), "00:1a:2b:3c:4d:5e");
  for (const char* ip : {"192.168.1.30", "192.168.1.31", "192.168.1.32", "192.168.1.99", "192.168.1.2"}) {
    SCOPED_TRACE(ip);
    EXPECT_FALSE(neighbour_mac_from(ip, table, adapters).has_value());
  }
}

TEST(Base64, KnownTextsAndRoundTrip) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, text] : known) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(plain), text);
    EXPECT_EQ(base64_decode(text), plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) EXPECT_EQ(base64_decode(base64_encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, DamagedTextGivesNothing) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "Zh==", "Zm9=", "Zm 9v", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

TEST(WindowsFacts, WlanSecurityAttributes) {
  struct Row {
    const char* what;
    bool enabled;
    std::uint32_t auth, cipher;
    std::optional<WifiProtection> protection;
    const char* found;
  };
  const Row rows[] = {
      {"WPA2 personal", true, auth_rsna_psk, cipher_ccmp, WifiProtection::strong, "WPA2/WPA3"},
      {"WPA3 SAE with GCMP-256", true, auth_wpa3_sae, cipher_gcmp_256, WifiProtection::strong, "WPA2/WPA3"},
      {"Enhanced Open", true, auth_owe, cipher_ccmp, WifiProtection::strong, "WPA2/WPA3"},
      {"open", false, auth_open, cipher_none, WifiProtection::open, "no encryption"},
      {"WEP-104, open auth", true, auth_open, cipher_wep104, WifiProtection::wep, "WEP"},
      {"WEP-40", true, auth_open, cipher_wep40, WifiProtection::wep, "WEP"},
      {"WEP, shared key", true, auth_shared_key, cipher_wep, WifiProtection::wep, "WEP"},
      {"WPA personal with TKIP", true, auth_wpa_psk, cipher_tkip, WifiProtection::wpa_tkip, "WPA with TKIP"},
      {"WPA2 with TKIP", true, auth_rsna_psk, cipher_tkip, WifiProtection::wpa_tkip, "WPA2 with TKIP only"},
      {"a cipher the rule does not know", true, auth_rsna_psk, 0x0b, std::nullopt, ""},
      {"no cipher, security on", true, auth_rsna, cipher_none, std::nullopt, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto s = wlan_security(r.enabled, r.auth, r.cipher);
    ASSERT_EQ(s.has_value(), r.protection.has_value());
    if (!s) continue;
    EXPECT_EQ(s->protection, *r.protection);
    EXPECT_EQ(s->found, r.found);
  }
}
