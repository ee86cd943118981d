// Tool-output readers against outputs captured from the Linux tools (iputils
// ping, traceroute 2.1, bind9 nslookup against dnsmasq, all on loopback in a
// private namespace) and against the hand-made lines of the edge cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/parsers.hpp"
#include "diagnostics/text_read.hpp"

using namespace tarvo::diagnostics;
using namespace tarvo::model;

namespace {

const char* kPingOk =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.077 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.060 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=0.048 ms\n"
    "\n"
    "--- 127.0.0.1 ping statistics ---\n"
    "3 packets transmitted, 3 received, 0% packet loss, time 2039ms\n"
    "rtt min/avg/max/mdev = 0.048/0.061/0.077/0.011 ms\n";

// Echo requests dropped by a firewall rule: a summary but no round-trip line.
const char* kPingDropped =
    "PING dropped.lab.test (127.0.0.5) 56(84) bytes of data.\n"
    "\n"
    "--- dropped.lab.test ping statistics ---\n"
    "2 packets transmitted, 0 received, 100% packet loss, time 1024ms\n"
    "\n";

const char* kPingV6 =
    "PING ::1(::1) 56 data bytes\n"
    "64 bytes from ::1: icmp_seq=1 ttl=64 time=0.079 ms\n"
    "64 bytes from ::1: icmp_seq=2 ttl=64 time=0.065 ms\n"
    "\n"
    "--- ::1 ping statistics ---\n"
    "2 packets transmitted, 2 received, 0% packet loss, time 1028ms\n"
    "rtt min/avg/max/mdev = 0.065/0.072/0.079/0.007 ms\n";

// Windows' ping, in the layouts Microsoft's documentation shows (English Windows).
const char* kWinPingOk =
    "\r\n"
    "Pinging www.example.test [192.0.2.10] with 32 bytes of data:\r\n"
    "Reply from 192.0.2.10: bytes=32 time=1ms TTL=57\r\n"
    "Reply from 192.0.2.10: bytes=32 time=3ms TTL=57\r\n"
    "Reply from 192.0.2.10: bytes=32 time=2ms TTL=57\r\n"
    "Reply from 192.0.2.10: bytes=32 time=2ms TTL=57\r\n"
    "\r\n"
    "Ping statistics for 192.0.2.10:\r\n"
    "    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 1ms, Maximum = 3ms, Average = 2ms\r\n";

const char* kWinPingLost =
    "\r\n"
    "Pinging 192.0.2.77 with 32 bytes of data:\r\n"
    "Request timed out.\r\n"
    "Request timed out.\r\n"
    "Request timed out.\r\n"
    "\r\n"
    "Ping statistics for 192.0.2.77:\r\n"
    "    Packets: Sent = 3, Received = 0, Lost = 3 (100% loss),\r\n";

// A router answers for the host: Windows counts those answers as received.
const char* kWinPingUnreachable =
    "\r\n"
    "Pinging 192.0.2.99 with 32 bytes of data:\r\n"
    "Reply from 192.0.2.1: Destination host unreachable.\r\n"
    "Reply from 192.0.2.1: Destination host unreachable.\r\n"
    "Request timed out.\r\n"
    "Reply from 192.0.2.1: Destination host unreachable.\r\n"
    "\r\n"
    "Ping statistics for 192.0.2.99:\r\n"
    "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\n";

const char* kWinPingPartial =
    "Pinging gw [10.0.0.1] with 32 bytes of data:\r\n"
    "Reply from 10.0.0.1: bytes=32 time<1ms TTL=64\r\n"
    "Request timed out.\r\n"
    "Reply from 10.0.0.1: Destination host unreachable.\r\n"
    "Reply from 10.0.0.1: bytes=32 time<1ms TTL=64\r\n"
    "\r\n"
    "Ping statistics for 10.0.0.1:\r\n"
    "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n";

const char* kWinPingNoHost =
    "Ping request could not find host nosuch.example.test. Please check the name and try again.\r\n";

const char* kWinPingV6 =
    "\r\n"
    "Pinging ::1 with 32 bytes of data:\r\n"
    "Reply from ::1: time<1ms\r\n"
    "Reply from ::1: time<1ms\r\n"
    "\r\n"
    "Ping statistics for ::1:\r\n"
    "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n";

struct PingCase {
  const char* name;
  std::string output;
  std::uint32_t count;
  std::optional<std::string> resolved_ip;
  std::uint32_t sent, received;
  float loss;
  std::optional<float> min, avg, max;
};

}  // namespace

TEST(PingParser, Table) {
  const PingCase cases[] = {
      // The word before "transmitted," is "packets", so the count stays the request's.
      {"linux reachable", kPingOk, 7, "127.0.0.1", 7, 3, 0.0f, 0.048f, 0.061f, 0.077f},
      {"linux all dropped", kPingDropped, 2, "127.0.0.5", 2, 0, 100.0f, {}, {}, {}},
      // "::1(::1)" holds the parentheses, the header has no others before them.
      {"linux ipv6", kPingV6, 2, "::1", 2, 2, 0.0f, 0.065f, 0.072f, 0.079f},
      {"worked example",
       "4 packets transmitted, 3 received, 25% packet loss, time 3004ms\n"
       "rtt min/avg/max/mdev = 10.1/12.5/15.0/1.2 ms\n",
       4, {}, 4, 3, 25.0f, 10.1f, 12.5f, 15.0f},
      // The loss figure's parentheses are no address in the Windows form.
      {"windows counts without times",
       "Pinging host [10.0.0.1] with 32 bytes of data:\r\n"
       "    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n",
       4, "10.0.0.1", 4, 4, 0.0f, {}, {}, {}},
      {"windows reachable by name", kWinPingOk, 4, "192.0.2.10", 4, 4, 0.0f, 1.0f, 2.0f, 3.0f},
      {"windows 100% loss", kWinPingLost, 3, "192.0.2.77", 3, 0, 100.0f, {}, {}, {}},
      {"windows unreachable host: router answers are no replies", kWinPingUnreachable, 4, "192.0.2.99", 4, 0,
       100.0f, {}, {}, {}},
      {"windows one unreachable answer among replies", kWinPingPartial, 4, "10.0.0.1", 4, 2, 50.0f, 0.0f, 0.0f, 0.0f},
      {"windows unknown host", kWinPingNoHost, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"windows ipv6 by address", kWinPingV6, 2, "::1", 2, 2, 0.0f, 0.0f, 0.0f, 0.0f},
      {"windows sent count that does not read keeps the request's",
       "    Packets: Sent = x, Received = 1, Lost = 0 (abc% loss),\r\n", 5, "abc% loss", 5, 1, 100.0f, {}, {}, {}},
      {"windows unreadable time nulls only itself", "    Minimum = 1ms, Maximum = ?ms, Average = 2ms\r\n", 4, {},
       4, 0, 100.0f, 1.0f, 2.0f, {}},
      {"count line with numbers before both words", "packets transmitted: 5 transmitted, 2 received, 60% loss\n", 9, {},
       5, 2, 60.0f, {}, {}, {}},
      {"no count phrase: not a count line", "5 transmitted, 2 received, 60% loss\n", 9, {}, 9, 0, 100.0f, {}, {}, {}},
      {"plus sign reads, minus does not", "packets transmitted +5 transmitted, -2 received\n", 9, {}, 5, 0, 100.0f, {}, {},
       {}},
      {"count 0 and no output", "", 0, {}, 0, 0, 100.0f, {}, {}, {}},
      {"no count line, no times", "ping: unknown host\n", 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"')' before '(' leaves no address", "a) b (c\n", 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"address is untrimmed", "x ( 1.2.3.4 ) y\n", 4, " 1.2.3.4 ", 4, 0, 100.0f, {}, {}, {}},
      {"two pieces: no times", "rtt min/avg/max = 1.0/2.0\n", 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"unreadable piece only nulls itself", "rtt min/avg/max = 1.0/abc/3.0 ms\n", 4, {}, 4, 0, 100.0f, 1.0f, {}, 3.0f},
      {"max with unit attached", "min/avg/max = 1/2/3ms\n", 4, {}, 4, 0, 100.0f, 1.0f, 2.0f, 3.0f},
      {"no '=': nothing", "min/avg/max 1/2/3\n", 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"abc% overrides an earlier loss",
       "4 packets transmitted, 4 received, 0% packet loss\n4 packets transmitted, 4 received, abc% x\n", 4, {}, 4,
       4, 100.0f, {}, {}, {}},
      {"later word and line overwrite", "packets transmitted 3 received\npackets received 7 received\n", 4, {}, 4, 7,
       100.0f, {}, {}, {}},
      {"'received' at position 0 is ignored", "received, packets transmitted\n", 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"overflowing count does not read", "4294967296 received packets received\n", 4, {}, 4, 0, 100.0f, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PingResult r = parse_ping_output(c.output, c.count);
    EXPECT_EQ(r.resolved_ip, c.resolved_ip);
    EXPECT_EQ(r.packets_sent, c.sent);
    EXPECT_EQ(r.packets_received, c.received);
    EXPECT_FLOAT_EQ(r.packet_loss_percent, c.loss);
    EXPECT_EQ(r.min_ms, c.min);
    EXPECT_EQ(r.avg_ms, c.avg);
    EXPECT_EQ(r.max_ms, c.max);
    EXPECT_EQ(r.success, c.received > 0);
    EXPECT_FALSE(r.error.has_value());
  }
}

TEST(PingParser, RecordJsonKeepsOrderAndShortFloats) {
  PingResult r = parse_ping_output(
      "4 packets transmitted, 3 received, 25% packet loss\nrtt min/avg/max/mdev = 10.1/12.5/15.0/1.2 ms\n", 4);
  r.host = "example";
  EXPECT_EQ(to_json(r).dump(),
            R"({"host":"example","resolved_ip":null,"packets_sent":4,"packets_received":3,)"
            R"("packet_loss_percent":25.0,"min_ms":10.1,"avg_ms":12.5,"max_ms":15.0,"success":true,"error":null})");
}

namespace {

struct HopWant {
  std::uint32_t n;
  std::optional<std::string> ip, hostname;
  std::optional<float> rtt;
  std::string status;
};

struct TraceCase {
  const char* name;
  std::string output;
  std::string destination;
  std::vector<HopWant> hops;
  bool reached;
};

}  // namespace

TEST(TracerouteParser, Table) {
  const TraceCase cases[] = {
      {"linux loopback",
       "traceroute to 127.0.0.1 (127.0.0.1), 5 hops max, 60 byte packets\n"
       " 1  localhost (127.0.0.1)  0.056 ms  0.004 ms  0.003 ms\n",
       "127.0.0.1",
       {{1, "127.0.0.1", "localhost", 0.003f, "ok"}},
       true},
      {"linux all timeouts (packets dropped)",
       "traceroute to 127.0.0.5 (127.0.0.5), 3 hops max, 60 byte packets\n"
       " 1  * * *\n 2  * * *\n 3  * * *\n",
       "127.0.0.5",
       {{1, {}, {}, {}, "timeout"}, {2, {}, {}, {}, "timeout"}, {3, {}, {}, {}, "timeout"}},
       false},
      {"linux ipv6 hop",
       "traceroute to ::1 (::1), 3 hops max, 80 byte packets\n"
       " 1  ::1 (::1)  0.072 ms  0.004 ms  0.004 ms\n",
       "::1",
       {{1, "::1", "::1", 0.004f, "ok"}},
       true},
      {"first line is never a hop", "1 first (10.0.0.9) 1 ms\n", "x", {}, false},
      {"headers, blank lines and closing text add nothing",
       "Tracing route to x\n\nover a maximum of 30 hops\n   \nTrace complete.\n", "x", {}, false},
      {"timeout by stars with a closing message, and a lone number",
       "header\n  2     *        *        *     Request timed out.\n7\n", "x",
       {{2, {}, {}, {}, "timeout"}, {7, {}, {}, {}, "timeout"}}, false},
      {"parenthesised address, name and last time",
       "header\n1 gateway (192.168.1.1) 0.512 ms 0.478 ms 0.456 ms\n", "x",
       {{1, "192.168.1.1", "gateway", 0.456f, "ok"}}, false},
      {"time with unit attached, then a bare address", "header\n3 12ms 10.0.0.1\n", "x",
       {{3, "10.0.0.1", {}, 12.0f, "ok"}}, false},
      {"windows name and bracketed address",
       "header\n  4    12 ms    11 ms    13 ms  host.example [10.0.0.1]\n", "zz",
       {{4, "10.0.0.1", "host.example", 13.0f, "ok"}}, false},
      // Windows' tracert, in the layout Microsoft's documentation shows.
      {"windows trace by name",
       "\r\n"
       "Tracing route to www.example.test [192.0.2.10]\r\n"
       "over a maximum of 30 hops:\r\n"
       "\r\n"
       "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\r\n"
       "  2     9 ms     8 ms    10 ms  isp-gw.example.net [198.51.100.1]\r\n"
       "  3     *        *        *     Request timed out.\r\n"
       "  4     *       14 ms    12 ms  203.0.113.7\r\n"
       "  5    15 ms    13 ms    14 ms  192.0.2.10\r\n"
       "\r\n"
       "Trace complete.\r\n",
       "www.example.test",
       {{1, "192.168.1.1", {}, 1.0f, "ok"},
        {2, "198.51.100.1", "isp-gw.example.net", 10.0f, "ok"},
        {3, {}, {}, {}, "timeout"},
        {4, "203.0.113.7", {}, 12.0f, "ok"},
        {5, "192.0.2.10", {}, 14.0f, "ok"}},
       true},
      {"windows header without an address names none", "\r\nTracing route to gw [x]\r\n  1  name (x)  1 ms\r\n", "gw2",
       {{1, "x", "name", 1.0f, "ok"}}, false},
      {"windows unreachable destination",
       "Tracing route to 192.0.2.99 over a maximum of 3 hops\r\n\r\n"
       "  1    <1 ms    <1 ms    <1 ms  gw.lan [10.0.0.1]\r\n"
       "  2  10.0.0.1  reports: Destination host unreachable.\r\n\r\nTrace complete.\r\n",
       "192.0.2.99", {{1, "10.0.0.1", "gw.lan", 1.0f, "ok"}, {2, "10.0.0.1", {}, {}, "ok"}}, false},
      {"windows ipv6 in brackets, attached '<1ms'", "header\n  1  <1ms  <1ms  <1ms  router [2001:db8::1]\n", "x",
       {{1, "2001:db8::1", "router", 1.0f, "ok"}}, false},
      {"brackets around no address are ignored", "header\n  1  5 ms  name [not-an-address]\n", "x",
       {{1, {}, "5", 5.0f, "ok"}}, false},
      {"a '<' time is never a name", "header\n  1  <1 ms\n", "x", {{1, {}, {}, 1.0f, "ok"}}, false},
      {"star line ending in a parenthesised address stays a timeout", "header\n 2  * gw (10.0.0.1) 1 ms\n", "x",
       {{2, {}, {}, {}, "timeout"}}, false},
      // Captured on two equal-cost paths between namespaces: the probes of hop 1
      // came back from both routers. The later address wins, the name is the
      // first word after the number.
      {"multi-address hop",
       "traceroute to 10.9.2.2 (10.9.2.2), 5 hops max, 60 byte packets\n"
       " 1  10.9.0.1 (10.9.0.1)  0.156 ms 10.9.1.1 (10.9.1.1)  0.053 ms  0.009 ms\n"
       " 2  10.9.2.2 (10.9.2.2)  0.058 ms  0.010 ms  0.008 ms\n",
       "10.9.2.2",
       {{1, "10.9.1.1", "10.9.0.1", 0.009f, "ok"}, {2, "10.9.2.2", "10.9.2.2", 0.008f, "ok"}}, true},
      {"answer then lost probes",
       "traceroute to 10.9.2.2 (10.9.2.2), 5 hops max, 60 byte packets\n"
       " 2  10.9.2.2 (10.9.2.2)  0.018 ms * * * * *\n",
       "10.9.2.3", {{2, "10.9.2.2", "10.9.2.2", 0.018f, "ok"}}, false},
      {"destination by name substring", "header\n1 www.example.net (192.0.2.9) 1 ms\n", "example",
       {{1, "192.0.2.9", "www.example.net", 1.0f, "ok"}}, true},
      {"destination by address", "header\n 9  8.8.8.8  20 ms\n", "8.8.8.8", {{9, "8.8.8.8", {}, 20.0f, "ok"}}, true},
      {"address match needs a dotted-quad destination", "header\n 9  (08.8.8.8)  20 ms\n", "08.8.8.8",
       {{9, "08.8.8.8", {}, 20.0f, "ok"}}, false},
      {"unreadable attached time nulls the time", "header\n2 a.b 5ms xms\n", "zz", {{2, {}, "a.b", {}, "ok"}}, false},
      {"word starting with '*' is no name", "header\n5 *x 3 ms\n", "x", {{5, {}, {}, 3.0f, "ok"}}, false},
      {"first bare address kept", "header\n6 10.0.0.1 10.0.0.2\n", "x", {{6, "10.0.0.1", {}, {}, "ok"}}, false},
      {"timeout hop never reaches", "header\n1 * x\n", "*", {{1, {}, {}, {}, "timeout"}}, false},
      {"crlf lines", "header\r\n 1  gw (10.0.0.1)  1.5 ms\r\n", "gw", {{1, "10.0.0.1", "gw", 1.5f, "ok"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TracerouteResult r = parse_traceroute_output(c.output, c.destination);
    EXPECT_EQ(r.destination, c.destination);
    ASSERT_EQ(r.hops.size(), c.hops.size());
    EXPECT_EQ(r.total_hops, c.hops.size());
    for (size_t i = 0; i < c.hops.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.hops[i].hop_number, c.hops[i].n);
      EXPECT_EQ(r.hops[i].ip, c.hops[i].ip);
      EXPECT_EQ(r.hops[i].hostname, c.hops[i].hostname);
      EXPECT_EQ(r.hops[i].rtt_ms, c.hops[i].rtt);
      EXPECT_EQ(r.hops[i].status, c.hops[i].status);
    }
    EXPECT_EQ(r.reached_destination, c.reached);
    EXPECT_FALSE(r.error.has_value());
  }
}

namespace {

const char* kNsA =
    "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nName:\twww.lab.test\nAddress: 127.0.0.10\n\n";
const char* kNsMulti =
    "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
    "Name:\tmulti.lab.test\nAddress: 127.0.0.12\nName:\tmulti.lab.test\nAddress: 127.0.0.13\n\n";
const char* kNsCname =
    "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
    "alias.lab.test\tcanonical name = www.lab.test.\nName:\twww.lab.test\nAddress: 127.0.0.10\n\n";
const char* kNsAaaa = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nName:\tv6.lab.test\nAddress: ::1\n\n";
const char* kNsNoAaaa =
    "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nNon-authoritative answer:\n*** Can't find www.lab.test: No "
    "answer\n\n";
const char* kNsNx = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n** server can't find nosuch.lab.test: NXDOMAIN\n\n";
const char* kNsMx =
    "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
    "lab.test\tmail exchanger = 20 mail2.lab.test.\nlab.test\tmail exchanger = 10 mail.lab.test.\n\n";
// Windows layout: server address first, then "Addresses:" with continuation lines.
const char* kNsWindows =
    "Server:  router.home\r\nAddress:  192.168.1.1\r\n\r\nNon-authoritative answer:\r\n"
    "Name:    example.com\r\nAddresses:  2001:db8::1\r\n          192.0.2.7\r\n\r\n";

struct DnsCase {
  const char* name;
  std::string output;
  std::string type;
  std::vector<std::string> want;
};

}  // namespace

TEST(NslookupParser, Table) {
  const DnsCase cases[] = {
      {"linux A", kNsA, "A", {"127.0.0.10"}},
      {"linux A with two addresses", kNsMulti, "A", {"127.0.0.12", "127.0.0.13"}},
      {"linux A through a cname", kNsCname, "A", {"127.0.0.10"}},
      {"linux AAAA", kNsAaaa, "AAAA", {"::1"}},
      {"linux AAAA without an answer", kNsNoAaaa, "AAAA", {}},
      {"linux NXDOMAIN", kNsNx, "A", {}},
      {"linux MX keeps every line, headers too", kNsMx, "MX",
       {"Server:\t\t127.0.0.1", "Address:\t127.0.0.1#53", "lab.test\tmail exchanger = 20 mail2.lab.test.",
        "lab.test\tmail exchanger = 10 mail.lab.test."}},
      {"windows: the server's address is no answer", kNsWindows, "A", {"2001:db8::1", "192.0.2.7"}},
      {"lower-case type takes every line", kNsA, "a",
       {"Server:\t\t127.0.0.1", "Address:\t127.0.0.1#53", "Name:\twww.lab.test", "Address: 127.0.0.10"}},
      {"bare address lines are taken before any Name", "  192.0.2.7  \n", "A", {"192.0.2.7"}},
      {"Address: before Name: is the server", "Address: 192.0.2.1\n", "A", {}},
      {"Address: with a port is no address", "Name: x\nAddress: 192.0.2.1#53\n", "A", {}},
      {"comments and blank lines are dropped", ";; Got answer\n\n  ;x\nfoo\n", "TXT", {"foo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_nslookup_output(c.output, c.type), c.want);
  }
}

TEST(WifiParser, ReportsAndDerivedValues) {
  auto w = parse_wifi_report("    SSID : Home-5G\n    BSSID : 12:34:56:78:9a:bc\n    Channel : 36\n    Signal : 85%\n");
  ASSERT_TRUE(w);
  EXPECT_EQ(to_json(*w).dump(),
            R"({"ssid":"Home-5G","bssid":"12:34:56:78:9a:bc","channel":36,"frequency_mhz":5180,)"
            R"("signal_strength_dbm":-49,"signal_quality_percent":85,"noise_dbm":null,"security":"Unknown",)"
            R"("tx_rate_mbps":null,"nearby_networks":[]})");

  struct Case {
    const char* name;
    std::string report;
    std::optional<std::string> ssid;
    std::string bssid;
    std::uint32_t channel, freq, quality;
    std::int32_t dbm;
  } cases[] = {
      {"empty SSID value", "SSID : \nChannel : 6\n", {}, "", 0, 0, 0, 0},
      {"no Channel line", "SSID : a\nSignal : 100%\n", "a", "", 0, 2412, 100, -40},
      {"unreadable signal", "SSID : a\nSignal : abc%\nChannel : x\n", "a", "", 0, 2412, 0, -100},
      {"SSID line without colon changes nothing", "SSID name\n", {}, "", 0, 0, 0, 0},
      {"last interface wins, SSID is not BSSID", "SSID : one\nChannel : 6\nSSID : two\nBSSID : aa:bb\nChannel : 14\n",
       "two", "aa:bb", 14, 2477, 0, -100},
      {"channel 1 and trailing percent signs", "SSID : a\nChannel : 1\nSignal : 50%%\n", "a", "", 1, 2412, 50, -70},
      {"value after the first colon only", "SSID : a:b : c\n", "a:b : c", "", 0, 2412, 0, -100},
      {"huge values do not wrap", "SSID : a\nChannel : 4294967295\nSignal : 4294967295\n", "a", "", 4294967295u,
       4294967295u, 4294967295u, 2147483647},
      {"other language labels", "Nom : x\nCanal : 6\n", {}, "", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_wifi_report(c.report);
    ASSERT_EQ(r.has_value(), c.ssid.has_value());
    if (!r) continue;
    EXPECT_EQ(r->ssid, *c.ssid);
    EXPECT_EQ(r->bssid, c.bssid);
    EXPECT_EQ(r->channel, c.channel);
    EXPECT_EQ(r->frequency_mhz, c.freq);
    EXPECT_EQ(r->signal_quality_percent, c.quality);
    EXPECT_EQ(r->signal_strength_dbm, c.dbm);
  }
  EXPECT_EQ(channel_frequency_mhz(0), 2412u);
  EXPECT_EQ(channel_frequency_mhz(6), 2437u);
  EXPECT_EQ(channel_frequency_mhz(15), 5075u);
  EXPECT_EQ(quality_to_dbm(0), -100);
}

TEST(TextRead, NumbersAndAddresses) {
  EXPECT_EQ(read_u32("+42"), 42u);
  EXPECT_EQ(read_u32("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-1", "4294967296", " 1", "1a", "++1"}) EXPECT_FALSE(read_u32(bad)) << bad;
  EXPECT_EQ(read_f32("0.456"), 0.456f);
  EXPECT_EQ(read_f32("+1e2"), 100.0f);
  EXPECT_EQ(read_f32("-.5"), -0.5f);
  EXPECT_EQ(read_f32("1e50"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_f32("1e-50"), 0.0f);
  for (const char* bad : {"", ".", "abc", "1.0 ", " 1", "0x10", "+-1", "1e", "1,5"}) EXPECT_FALSE(read_f32(bad)) << bad;
  for (const char* good : {"0.0.0.0", "255.255.255.255", "10.0.0.1"}) EXPECT_TRUE(is_ipv4(good)) << good;
  for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1..2.3", "1.2.3.4 ", "::1", "1.2.3.a"})
    EXPECT_FALSE(is_ipv4(bad)) << bad;
  EXPECT_TRUE(is_ipv6("2001:db8::1"));
  EXPECT_TRUE(is_ipv6("::ffff:1.2.3.4"));
  EXPECT_FALSE(is_ipv6("fe80::1%eth0"));
  EXPECT_FALSE(is_ipv6(std::string_view("::\0junk", 7)));
  EXPECT_FALSE(is_ipv6(":: "));
  EXPECT_FALSE(is_ipv6("1.2.3.4"));
  EXPECT_TRUE(looks_like_option("-x"));
  EXPECT_TRUE(looks_like_option("/x"));
  EXPECT_FALSE(looks_like_option("x-"));
  EXPECT_FALSE(looks_like_option(""));
}
