#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "scanner/scanner.hpp"
#include "scanner/sweep_plan.hpp"
#include "run_coroutine.hpp"

namespace asio = boost::asio;
using namespace tarvo::scanner;
using namespace tarvo::model;

namespace {

using tarvo_test::run;

}  // namespace

TEST(DeviceId, OnlyColonsGoAndCaseFolds) {
  struct Case {
    const char* mac;
    const char* id;
  } cases[] = {
      {"AA:BB:CC:DD:EE:FF", "aabbccddeeff"},
      {"AA-BB-CC-DD-EE-FF", "aa-bb-cc-dd-ee-ff"},
      {"3c:22:fb:10:00:0a", "3c22fb10000a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(device_id_from_mac(c.mac), c.id) << c.mac;
}

TEST(SweepPlan, The254HostsOfTheSlash24Ascending) {
  auto a = sweep_addresses("10.0.0.7");
  ASSERT_EQ(a.size(), 254u);
  EXPECT_EQ(a.front().to_string(), "10.0.0.1");
  EXPECT_EQ(a.back().to_string(), "10.0.0.254");
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i].to_uint(), a[i - 1].to_uint() + 1);
  // The mask is not consulted: a /16 host still sweeps its own /24 only.
  auto b = sweep_addresses("172.16.9.200");
  EXPECT_EQ(b.front().to_string(), "172.16.9.1");
  EXPECT_EQ(b.back().to_string(), "172.16.9.254");
  EXPECT_TRUE(sweep_addresses("10.0.0").empty());
  EXPECT_TRUE(sweep_addresses("fe80::1").empty());
  EXPECT_TRUE(sweep_addresses("").empty());
}

TEST(Scanner, PortListAndVendorTable) {
  Scanner s;
  EXPECT_EQ(s.ports(), (std::vector<std::uint16_t>{22, 23, 80, 443, 445, 548, 554, 3389, 5000, 5001, 8080, 8443, 9100}));
  EXPECT_EQ(s.oui_table().size(), 165u);
  EXPECT_EQ(s.mdns_window(), std::chrono::milliseconds(3000));
  EXPECT_EQ(s.ssdp_window(), std::chrono::milliseconds(3000));
}

TEST(Sweep, WithoutLocalAddressOrGatewayNothingIsTried) {
  Scanner s;
  // None of these may send a packet: each returns before the first attempt.
  NetworkInfo no_local;
  no_local.gateway_ip = "10.0.0.1";
  NetworkInfo no_gateway;
  no_gateway.local_ip = "10.0.0.7";
  NetworkInfo bad_local;
  bad_local.local_ip = "10.0.0";
  bad_local.gateway_ip = "10.0.0.1";
  for (const auto* info : {&no_local, &no_gateway, &bad_local}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(s.discover_hosts(*info)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  }
}

TEST(ProbeHost, NoAddressOrNoMacGivesNoDevice) {
  Scanner s;
  EXPECT_FALSE(run(s.probe_host("not-an-ip")));
  // Loopback has no hardware address, so the probe stops before any port.
  EXPECT_FALSE(run(s.probe_host("127.0.0.1")));
}
