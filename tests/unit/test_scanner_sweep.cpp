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

TEST(SweepPlan, MaskToAddressesWithAndWithoutTheOption) {
  struct Case {
    const char* local;
    std::optional<std::string> mask;
    bool whole;
    std::size_t count;
    const char* first;
    const char* last;
    bool narrowed;
  } cases[] = {
      // Without the option the /24 of the local address, whatever the mask says.
      {"10.0.0.7", "255.255.255.0", false, 254, "10.0.0.1", "10.0.0.254", false},
      {"172.16.9.200", "255.255.0.0", false, 254, "172.16.9.1", "172.16.9.254", false},
      {"10.0.3.7", "255.255.252.0", false, 254, "10.0.3.1", "10.0.3.254", false},
      {"10.0.0.130", "255.255.255.128", false, 254, "10.0.0.1", "10.0.0.254", false},
      {"10.0.0.7", std::nullopt, false, 254, "10.0.0.1", "10.0.0.254", false},
      // With it, every host address of the subnet, network and broadcast left out.
      {"10.0.0.7", "255.255.255.0", true, 254, "10.0.0.1", "10.0.0.254", false},
      {"10.0.1.7", "255.255.254.0", true, 510, "10.0.0.1", "10.0.1.254", false},
      {"10.0.0.7", "255.255.254.0", true, 510, "10.0.0.1", "10.0.1.254", false},
      {"10.0.6.9", "255.255.252.0", true, 1022, "10.0.4.1", "10.0.7.254", false},
      {"10.0.9.9", "255.255.248.0", true, 2046, "10.0.8.1", "10.0.15.254", false},
      {"10.0.31.9", "255.255.240.0", true, 4094, "10.0.16.1", "10.0.31.254", false},
      // Narrower: only the subnet's own addresses.
      {"10.0.0.130", "255.255.255.128", true, 126, "10.0.0.129", "10.0.0.254", false},
      {"10.0.0.9", "255.255.255.252", true, 2, "10.0.0.9", "10.0.0.10", false},
      {"10.0.0.9", "255.255.255.254", true, 2, "10.0.0.8", "10.0.0.9", false},
      {"10.0.0.9", "255.255.255.255", true, 1, "10.0.0.9", "10.0.0.9", false},
      // Wider than a /20: the /20 around the local address, and the caller is told.
      {"172.16.40.3", "255.255.0.0", true, 4094, "172.16.32.1", "172.16.47.254", true},
      {"10.200.0.1", "255.0.0.0", true, 4094, "10.200.0.1", "10.200.15.254", true},
      {"10.0.31.9", "128.0.0.0", true, 4094, "10.0.16.1", "10.0.31.254", true},
      // No usable mask: the /24.
      {"10.0.1.7", std::nullopt, true, 254, "10.0.1.1", "10.0.1.254", false},
      {"10.0.1.7", "255.255.0.255", true, 254, "10.0.1.1", "10.0.1.254", false},
      {"10.0.1.7", "255.255.254", true, 254, "10.0.1.1", "10.0.1.254", false},
      {"10.0.1.7", "0.0.0.0", true, 254, "10.0.1.1", "10.0.1.254", false},
      {"10.0.1.7", "", true, 254, "10.0.1.1", "10.0.1.254", false},
      {"10.0.1.7", "ffff:ff00::", true, 254, "10.0.1.1", "10.0.1.254", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.mask.value_or("(none)") + (c.whole ? " whole" : ""));
    auto plan = plan_sweep(c.local, c.mask, c.whole);
    ASSERT_EQ(plan.addresses.size(), c.count);
    EXPECT_EQ(plan.addresses.front().to_string(), c.first);
    EXPECT_EQ(plan.addresses.back().to_string(), c.last);
    EXPECT_EQ(plan.narrowed, c.narrowed);
    for (size_t i = 1; i < plan.addresses.size(); ++i)
      ASSERT_EQ(plan.addresses[i].to_uint(), plan.addresses[i - 1].to_uint() + 1);
  }
  // No IPv4 local address: nothing, whatever the mask.
  for (bool whole : {false, true}) {
    EXPECT_TRUE(plan_sweep("10.0.0", "255.255.255.0", whole).addresses.empty());
    EXPECT_TRUE(plan_sweep("fe80::1", "255.255.255.0", whole).addresses.empty());
    EXPECT_TRUE(plan_sweep("", std::nullopt, whole).addresses.empty());
  }
  EXPECT_EQ(sweep_addresses("10.0.0.7"), plan_sweep("10.0.0.7", std::nullopt, false).addresses);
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
