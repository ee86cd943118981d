// The Linux tool layer: argument vectors and the Wi-Fi report rendering.
#include <gtest/gtest.h>

#include "diagnostics/parsers.hpp"
#include "platform/linux/parsers/wifi_report.hpp"

using namespace tarvo::platform;
using Args = std::vector<std::string>;

TEST(ToolVectors, RequestValuesAreSingleTrailingArguments) {
  auto p = ping_command(4, "host name; rm -rf /");
  EXPECT_EQ(p.program, "ping");
  EXPECT_EQ(p.args, (Args{"-c", "4", "-W", "1", "host name; rm -rf /"}));
  EXPECT_EQ(ping_command(0, "h").args, (Args{"-c", "0", "-W", "1", "h"}));
  auto t = traceroute_command(4294967295u, "h");
  EXPECT_EQ(t.program, "traceroute");
  EXPECT_EQ(t.args, (Args{"-m", "4294967295", "-w", "2", "h"}));
  auto n = nslookup_command("MX", "lab.test");
  EXPECT_EQ(n.program, "nslookup");
  EXPECT_EQ(n.args, (Args{"-type=MX", "lab.test"}));
  EXPECT_EQ(nslookup_command("A B", "x").args, (Args{"-type=A B", "x"}));
}

// nmcli -t -f IN-USE,SSID,BSSID,CHAN,SIGNAL device wifi list: terse lines with
// escaped colons; the network in use is marked "*".
TEST(WifiReport, NmcliInUseNetwork) {
  const char* out =
      " :Neighbour:AA\\:BB\\:CC\\:DD\\:EE\\:01:1:40\n"
      "*:Home-5G:12\\:34\\:56\\:78\\:9A\\:BC:36:85\n"
      " :Odd\\\\Name\\:x:AA\\:BB\\:CC\\:DD\\:EE\\:02:11:20\n";
  std::string r = nmcli_wifi_report(out);
  EXPECT_EQ(r, "SSID : Home-5G\nBSSID : 12:34:56:78:9A:BC\nChannel : 36\nSignal : 85%\n");
  auto w = tarvo::diagnostics::parse_wifi_report(r);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ssid, "Home-5G");
  EXPECT_EQ(w->bssid, "12:34:56:78:9A:BC");
  EXPECT_EQ(w->frequency_mhz, 5180u);
  EXPECT_EQ(w->signal_strength_dbm, -49);

  EXPECT_EQ(nmcli_wifi_report(" :Other:AA\\:BB:6:50\n"), "");
  EXPECT_EQ(nmcli_wifi_report(""), "");
  // A name holding a line break cannot forge a label line of its own.
  auto forged = tarvo::diagnostics::parse_wifi_report(nmcli_wifi_report("*:a\nSSID : evil:bb:6:50\n"));
  ASSERT_FALSE(forged.has_value());
  auto kept = tarvo::diagnostics::parse_wifi_report(nmcli_wifi_report("*:x\\:y\rBSSID \\: evil:bb:6:50\n"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ssid, "x:y BSSID : evil");
  EXPECT_EQ(kept->bssid, "bb");
}

// iw dev / iw dev IFACE link, as iw 5.19 prints them.
TEST(WifiReport, IwLink) {
  const char* dev =
      "phy#0\n\tInterface wlp2s0\n\t\tifindex 3\n\t\twdev 0x1\n\t\taddr 00:11:22:33:44:55\n"
      "\t\tssid Home-5G\n\t\ttype managed\n\t\tchannel 36 (5180 MHz), width: 80 MHz, center1: 5210 MHz\n"
      "phy#1\n\tInterface wlan1\n\t\ttype managed\n";
  EXPECT_EQ(iw_interfaces(dev), (Args{"wlp2s0", "wlan1"}));
  EXPECT_EQ(iw_link_command("wlp2s0").args, (Args{"dev", "wlp2s0", "link"}));

  const char* link =
      "Connected to 12:34:56:78:9a:bc (on wlp2s0)\n\tSSID: Home 5G\n\tfreq: 5180.0\n"
      "\tRX: 1234 bytes (10 packets)\n\tTX: 567 bytes (5 packets)\n\tsignal: -49 dBm\n"
      "\trx bitrate: 866.7 MBit/s VHT-MCS 9 80MHz short GI VHT-NSS 2\n";
  std::string r = iw_link_report(link);
  EXPECT_EQ(r, "SSID : Home 5G\nBSSID : 12:34:56:78:9a:bc\nChannel : 36\nSignal : 85%\n");
  auto w = tarvo::diagnostics::parse_wifi_report(r);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->signal_strength_dbm, -49);  // the level comes back unchanged
  EXPECT_EQ(iw_link_report("Not connected.\n"), "");
  EXPECT_EQ(iw_link_report(""), "");
  EXPECT_EQ(iw_link_report("Connected to aa:bb (on w)\n\tsignal: -60 dBm\n"), "");  // no name
  EXPECT_EQ(iw_link_report("Connected to aa:bb (on w)\n\tSSID: n\n\tfreq: 2437\n"),
            "SSID : n\nBSSID : aa:bb\nChannel : 6\nSignal : %\n");
}

TEST(WifiReport, DbmToQualityInvertsTheQualityRule) {
  for (int dbm = -100; dbm <= -40; ++dbm) {
    auto q = dbm_to_quality(dbm);
    EXPECT_EQ(tarvo::diagnostics::quality_to_dbm(q), dbm) << dbm;
  }
  EXPECT_EQ(dbm_to_quality(-120), 0u);
  EXPECT_EQ(dbm_to_quality(-20), 100u);
  EXPECT_EQ(dbm_to_quality(-40), 100u);
  EXPECT_EQ(frequency_to_channel(2412), 1u);
  EXPECT_EQ(frequency_to_channel(2484), 14u);
  EXPECT_EQ(frequency_to_channel(5745), 149u);
  EXPECT_EQ(frequency_to_channel(5955), 1u);
  EXPECT_EQ(frequency_to_channel(900), 0u);
}
