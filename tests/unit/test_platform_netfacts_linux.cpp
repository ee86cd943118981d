#include <gtest/gtest.h>

#include <bit>

#include "platform/linux/parsers/facts.hpp"
#include "platform/linux/parsers/wifi_security.hpp"
#include "platform/neighbour.hpp"

using namespace tarvo::platform;

namespace {

// /proc/net/route prints addresses as host-order hex; these fixtures are the
// little-endian form (192.168.1.1 is 0101A8C0).
const char* route_table =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\tFE00000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n";

}  // namespace

TEST(RouteTable, DefaultRouteWithLowestMetric) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixtures are little-endian";
  auto r = parse_default_route(route_table);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->interface, "eth0");
  EXPECT_EQ(r->gateway, "10.0.0.254");
}

TEST(RouteTable, Cases) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixtures are little-endian";
  const char* head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* what;
    std::string rows;
    std::optional<std::string> iface, gateway;
  } cases[] = {
      {"only one wireless default", "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n", "wlan0",
       "192.168.1.1"},
      {"no default route", "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt,
       std::nullopt},
      {"default route that is down", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt,
       std::nullopt},
      {"device route without a gateway", "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "ppp0",
       std::nullopt},
      {"garbage rows skipped", "eth0 zz\n\n eth1\t00000000\tXYZ\t0003\t0\t0\t0\t00000000\n", std::nullopt,
       std::nullopt},
      {"equal metrics: the first", "a0\t00000000\t0100000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n"
                                   "b0\t00000000\t0200000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n", "a0", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_default_route(std::string(head) + c.rows);
    EXPECT_EQ(r.has_value(), c.iface.has_value());
    if (r && c.iface) {
      EXPECT_EQ(r->interface, *c.iface);
      EXPECT_EQ(r->gateway, c.gateway);
    }
  }
  EXPECT_FALSE(parse_default_route(""));
}

TEST(ResolvConf, NameserversInOrderIpv4Only) {
  const char* conf =
      "# generated\n"
      "search lan\n"
      "nameserver 192.168.1.1\n"
      "  nameserver\t9.9.9.9  # trailing note\n"
      "nameserver fe80::1%eth0\n"
      "; nameserver 8.8.8.8\n"
      "nameserver 300.1.1.1\n"
      "nameserver\n"
      "options edns0\r\n"
      "nameserver 1.0.0.1\r\n";
  EXPECT_EQ(parse_resolv_conf(conf), (std::vector<std::string>{"192.168.1.1", "9.9.9.9", "1.0.0.1"}));
  EXPECT_TRUE(parse_resolv_conf("").empty());
}

TEST(ResolvConf, LocalStubIsFollowedToItsUpstreams) {
  const char* stub = "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n";
  const char* upstream = "nameserver 192.168.1.1\nnameserver 8.8.4.4\n";
  EXPECT_EQ(resolve_dns_servers(stub, upstream), (std::vector<std::string>{"192.168.1.1", "8.8.4.4"}));
  // Without the upstream list the stub is all there is to say.
  EXPECT_EQ(resolve_dns_servers(stub, std::nullopt), (std::vector<std::string>{"127.0.0.53"}));
  EXPECT_EQ(resolve_dns_servers(stub, "# empty\n"), (std::vector<std::string>{"127.0.0.53"}));
  // A file that names real resolvers is not replaced by the stub's list.
  EXPECT_EQ(resolve_dns_servers("nameserver 10.0.0.1\n", upstream), (std::vector<std::string>{"10.0.0.1"}));
}

TEST(IwLink, ConnectedAndNot) {
  const char* connected =
      "Connected to 12:34:56:78:9A:BC (on wlan0)\n"
      "\tSSID: Home Net 5G\n"
      "\tfreq: 5180\n"
      "\tRX: 1234 bytes (10 packets)\n"
      "\tsignal: -52 dBm\n"
      "\trx bitrate: 866.7 MBit/s\n";
  auto l = parse_iw_link(connected);
  EXPECT_EQ(l.ssid, "Home Net 5G");
  EXPECT_EQ(l.bssid, "12:34:56:78:9a:bc");
  EXPECT_EQ(l.signal_dbm, -52);

  auto none = parse_iw_link("Not connected.\n");
  EXPECT_FALSE(none.ssid);
  EXPECT_FALSE(none.bssid);
  EXPECT_FALSE(none.signal_dbm);

  auto odd = parse_iw_link("Connected to aa:bb:cc:dd:ee:ff (on wlp2s0)\n\tSSID: \n\tsignal: strong\n");
  EXPECT_EQ(odd.bssid, "aa:bb:cc:dd:ee:ff");
  EXPECT_FALSE(odd.ssid);
  EXPECT_FALSE(odd.signal_dbm);
}

TEST(NmcliWifi, ActiveNetworkOfTerseList) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> ssid, bssid;
    std::optional<std::int32_t> dbm;
  };
  const Case cases[] = {
      // Escaped colons inside the address and the name; quality 85 % is -49 dBm.
      {"active among others", "no:Other:11\\:22\\:33\\:44\\:55\\:66:90\nyes:Caf\\:e 5G:AA\\:BB\\:CC\\:DD\\:EE\\:FF:85\n",
       "Caf:e 5G", "aa:bb:cc:dd:ee:ff", -49},
      {"full signal", "yes:Home:aa\\:bb\\:cc\\:dd\\:ee\\:ff:100\n", "Home", "aa:bb:cc:dd:ee:ff", -40},
      {"zero quality", "yes:Home:aa\\:bb\\:cc\\:dd\\:ee\\:ff:0\n", "Home", "aa:bb:cc:dd:ee:ff", -100},
      {"unreadable signal", "yes:Home::strong\n", "Home", std::nullopt, std::nullopt},
      {"signal above 100", "yes:Home::101\n", "Home", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = parse_nmcli_wifi(c.text);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->ssid, c.ssid);
    EXPECT_EQ(l->bssid, c.bssid);
    EXPECT_EQ(l->signal_dbm, c.dbm);
  }
  // No active network, a short line, nothing at all.
  for (const char* none : {"no:Other:11\\:22\\:33\\:44\\:55\\:66:90\n", "yes:Home\n", ""})
    EXPECT_FALSE(parse_nmcli_wifi(none)) << none;
}

TEST(ArpTable, OnlyCompleteEntriesOfThatAddress) {
  const char* arp =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.1      0x1         0x2         60:E3:27:00:00:01     *        eth0\n"
      "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.9      0x1         0x6         aa:bb:cc:dd:ee:09     *        eth0\n"
      "192.168.1.10     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.10     0x1         0x2         aa:bb:cc:dd:ee:10     *        wlan0\n"
      "192.168.1.11     0x1         0x2         00:00:00:00:00:00     *        eth0\n";
  struct Case {
    const char* ip;
    std::optional<std::string> mac;
  } cases[] = {
      {"192.168.1.1", "60:e3:27:00:00:01"},
      {"192.168.1.7", std::nullopt},  // incomplete
      {"192.168.1.9", "aa:bb:cc:dd:ee:09"},  // complete and permanent
      {"192.168.1.10", "aa:bb:cc:dd:ee:10"},  // the complete one of two
      {"192.168.1.11", std::nullopt},  // no hardware address
      {"192.168.1.2", std::nullopt},
      {"192.168.1.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(parse_arp_entry(arp, c.ip), c.mac);
  }
}

TEST(Neighbour, LoopbackAndNonsenseGiveNothing) {
  // Loopback has no hardware address; a non-address is not looked up at all.
  EXPECT_FALSE(neighbour_mac("127.0.0.1"));
  EXPECT_FALSE(neighbour_mac("not an address"));
}

TEST(NmcliSecurity, ActiveNetworksProtection) {
  using tarvo::platform::WifiProtection;
  struct Row {
    const char* what;
    const char* text;
    std::optional<WifiProtection> protection;
    const char* found;
  };
  const Row rows[] = {
      {"WPA2 personal", "no:WPA2:(none):pair_tkip group_tkip psk\nyes:WPA2:(none):pair_ccmp group_ccmp psk\n",
       WifiProtection::strong, "WPA2/WPA3"},
      {"WPA3 SAE", "yes:WPA3:(none):pair_ccmp group_ccmp sae\n", WifiProtection::strong, "WPA2/WPA3"},
      {"mixed WPA1 TKIP and WPA2 AES", "yes:WPA1 WPA2:pair_tkip group_tkip psk:pair_tkip pair_ccmp group_tkip psk\n",
       WifiProtection::strong, "WPA2/WPA3"},
      {"Enhanced Open", "yes:OWE:(none):pair_ccmp group_ccmp owe\n", WifiProtection::strong, "WPA2/WPA3"},
      {"open", "yes::(none):(none)\n", WifiProtection::open, "no encryption"},
      {"open, flags written empty", "yes:::\n", WifiProtection::open, "no encryption"},
      {"WEP", "yes:WEP:(none):(none)\n", WifiProtection::wep, "WEP"},
      {"WPA1 with TKIP", "yes:WPA1:pair_tkip group_tkip psk:(none)\n", WifiProtection::wpa_tkip, "WPA with TKIP"},
      {"WPA2 with TKIP alone", "yes:WPA2:(none):pair_tkip group_tkip psk\n", WifiProtection::wpa_tkip,
       "WPA2 with TKIP only"},
      {"WPA2 named, no flags", "yes:WPA2::\n", WifiProtection::strong, "WPA2/WPA3"},
      {"WPA1 named, ciphers unknown", "yes:WPA1::\n", std::nullopt, ""},
      {"no active network", "no:WPA2:(none):pair_ccmp group_ccmp psk\n", std::nullopt, ""},
      {"nothing", "", std::nullopt, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto s = parse_nmcli_security(r.text);
    ASSERT_EQ(s.has_value(), r.protection.has_value());
    if (!s) continue;
    EXPECT_EQ(s->protection, *r.protection);
    EXPECT_EQ(s->found, r.found);
  }
}
