// The readers against real output of Windows' ping, tracert, nslookup and netsh
// in German, French, Spanish, Russian, Japanese, Chinese, Portuguese, Italian
// (and one Polish ping), as people pasted it (data/windows-tools: each file
// opens with "# source:" and "# note:" lines). Each case holds the values a
// person reads in the sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/parsers.hpp"
#include "windows_tool_samples.hpp"

using namespace tarvo::diagnostics;
using namespace tarvo::model;

namespace {

// The sample's tool output: the file without its "# " lines at the top, and
// without the comment markers ("//") of the two samples pasted into source code.
std::string sample(std::string_view file) {
  for (const auto& s : windows_tool_samples()) {
    if (s.file != file) continue;
    std::string out;
    bool head = true;
    size_t pos = 0;
    while (pos < s.bytes.size()) {
      size_t nl = s.bytes.find('\n', pos);
      std::string_view line = s.bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos + 1);
      pos = nl == std::string_view::npos ? s.bytes.size() : nl + 1;
      if (head && line.starts_with("# ")) continue;
      head = false;
      size_t marker = line.find("//");
      if (file.find("-zh-") != std::string_view::npos && marker != std::string_view::npos &&
          line.substr(0, marker).find_first_not_of(" \t") == std::string_view::npos)
        line.remove_prefix(marker + 2);
      out += line;
    }
    return out;
  }
  ADD_FAILURE() << "no sample " << file;
  return {};
}

// The `nth` (0-based) of the runs a sample holds, each starting with the line
// that holds `marker`.
std::string run_of(const std::string& text, std::string_view marker, int nth) {
  auto line_start = [&](size_t at) { return at == 0 ? 0 : text.rfind('\n', at - 1) + 1; };
  size_t at = std::string::npos;
  for (int i = 0; i <= nth; ++i) {
    at = text.find(marker, at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no run " << nth << " at " << marker;
      return {};
    }
  }
  size_t end = text.find(marker, at + 1);
  size_t from = line_start(at);
  return text.substr(from, end == std::string::npos ? std::string::npos : line_start(end) - from);
}

struct PingSample {
  const char* file;
  const char* marker;  // nullptr: the whole sample is one run
  int run;
  std::uint32_t count;
  std::optional<std::string> resolved_ip;
  std::uint32_t sent, received;
  float loss;
  std::optional<float> min, avg, max;
};

}  // namespace

TEST(WindowsSamples, Ping) {
  const PingSample cases[] = {
      {"ping-de-success.txt", nullptr, 0, 4, "172.217.20.3", 4, 4, 0.0f, 21.0f, 21.0f, 23.0f},
      // The author masked the address: the header names none.
      {"ping-de-timeout.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"ping-de-notfound.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"ping-es-success.txt", nullptr, 0, 4, "10.27.146.1", 4, 4, 0.0f, 2.0f, 5.0f, 9.0f},
      {"ping-es-timeout.txt", nullptr, 0, 4, "10.27.146.5", 4, 0, 100.0f, {}, {}, {}},
      // Windows counts the four "Host de destino inaccesible" answers of the
      // local host as received; none is a reply of the target.
      {"ping-es-unreachable.txt", nullptr, 0, 4, "10.27.146.3", 4, 0, 100.0f, {}, {}, {}},
      {"ping-es-notfound.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"ping-fr-success.txt", nullptr, 0, 4, "10.33.77.156", 4, 4, 0.0f, 9.0f, 9.0f, 10.0f},
      {"ping-fr-partial-loss.txt", nullptr, 0, 4, "8.8.8.8", 4, 3, 25.0f, 17.0f, 17.0f, 18.0f},
      {"ping-fr-timeout.txt", nullptr, 0, 4, "10.33.79.254", 4, 0, 100.0f, {}, {}, {}},
      {"ping-fr-notfound.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      {"ping-it-success.txt", nullptr, 0, 4, "192.168.90.2", 4, 4, 0.0f, 87.0f, 203.0f, 474.0f},
      {"ping-ja-success.txt", nullptr, 0, 4, "192.168.1.12", 4, 4, 0.0f, 0.0f, 0.0f, 1.0f},
      {"ping-ja-generalfailure.txt", nullptr, 0, 4, "2001:4860:4860::8888", 4, 0, 100.0f, {}, {}, {}},
      {"ping-ja-notfound.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      // One machine, English under "chcp 437" and then Japanese.
      {"ping-ja-timeout-and-chcp437-english.txt", " 32 ", 0, 1, "192.168.10.1", 1, 0, 100.0f, {}, {}, {}},
      {"ping-ja-timeout-and-chcp437-english.txt", " 32 ", 1, 1, "192.168.10.1", 1, 1, 0.0f, 1.0f, 1.0f, 1.0f},
      {"ping-ja-timeout-and-chcp437-english.txt", " 32 ", 2, 1, "192.168.10.1", 1, 1, 0.0f, 1.0f, 1.0f, 1.0f},
      {"ping-ja-timeout-and-chcp437-english.txt", " 32 ", 3, 1, "192.168.10.1", 1, 0, 100.0f, {}, {}, {}},
      {"ping-pt-success.txt", nullptr, 0, 4, "172.20.0.4", 4, 4, 0.0f, 78.0f, 101.0f, 127.0f},
      {"ping-pt-ipv6-no-ttl.txt", nullptr, 0, 4, "2800:3f0:4004:809::200e", 4, 4, 0.0f, 24.0f, 27.0f, 31.0f},
      {"ping-pt-notfound.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      // The garbled labels carry nothing the reader needs.
      {"ping-pt-success-and-timeout-mojibake.txt", "Disparando", 0, 1, "192.168.1.16", 1, 1, 0.0f, 94.0f, 94.0f,
       94.0f},
      {"ping-pt-success-and-timeout-mojibake.txt", "Disparando", 1, 1, "192.168.1.16", 1, 0, 100.0f, {}, {}, {}},
      {"ping-ru-success.txt", nullptr, 0, 4, "5.255.255.77", 4, 4, 0.0f, 7.0f, 9.0f, 12.0f},
      {"ping-ru-timeout.txt", nullptr, 0, 4, "185.215.4.92", 4, 0, 100.0f, {}, {}, {}},
      {"ping-zh-success.txt", nullptr, 0, 4, "182.254.18.159", 4, 4, 0.0f, 9.0f, 9.0f, 10.0f},
      {"ping-zh-timeout.txt", nullptr, 0, 4, "203.98.7.65", 4, 0, 100.0f, {}, {}, {}},
      {"ping-zh-notfound.txt", nullptr, 0, 4, {}, 4, 0, 100.0f, {}, {}, {}},
      // Windows XP, the letters turned into HTML entities by a forum.
      {"ping-pl-winxp-htmlentities.txt", nullptr, 0, 4, "69.63.190.18", 4, 4, 0.0f, 119.0f, 125.0f, 132.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " run " + std::to_string(c.run));
    std::string text = sample(c.file);
    if (c.marker) text = run_of(text, c.marker, c.run);
    PingResult r = parse_ping_output(text, c.count);
    EXPECT_EQ(r.resolved_ip, c.resolved_ip);
    EXPECT_EQ(r.packets_sent, c.sent);
    EXPECT_EQ(r.packets_received, c.received);
    EXPECT_FLOAT_EQ(r.packet_loss_percent, c.loss);
    EXPECT_EQ(r.min_ms, c.min);
    EXPECT_EQ(r.avg_ms, c.avg);
    EXPECT_EQ(r.max_ms, c.max);
    EXPECT_EQ(r.success, c.received > 0);
  }
}

namespace {

struct Hop {
  std::uint32_t n;
  std::optional<std::string> ip, hostname;
  std::optional<float> rtt;
  std::string status;
};

struct TraceSample {
  const char* file;
  std::string destination;
  std::uint32_t total;
  std::vector<std::uint32_t> timeouts;  // the hops shown as "*  *  *"
  std::vector<Hop> some;                // hops checked whole
  bool reached;
};

}  // namespace

TEST(WindowsSamples, Traceroute) {
  const TraceSample cases[] = {
      {"tracert-de-name-timeout.txt", "www.ox.ac.uk", 11, {2},
       {{1, "192.168.0.1", {}, 1.0f, "ok"}, {11, "104.20.34.13", {}, 21.0f, "ok"}}, true},
      {"tracert-de-numeric-d.txt", "1.1.1.1", 6, {}, {{2, "62.155.243.102", {}, 8.0f, "ok"}, {6, "1.1.1.1", {}, 16.0f, "ok"}},
       true},
      {"tracert-es-name.txt", "eltiempo.com", 24, {20, 21, 22, 23},
       {{1, "10.27.124.235", {}, 1.0f, "ok"},
        {12, "104.44.230.216", "ae30-0.ear04.mia.ntwk.msn.net", 97.0f, "ok"},
        {16, "51.10.3.248", "be3.owr01.atl31.ntwk.msn.net", 129.0f, "ok"},
        {18, "104.44.51.190", "be1.owr01.lvl01.ntwk.msn.net", 266.0f, "ok"},
        {24, "20.57.95.139", {}, 86.0f, "ok"}},
       true},
      // The Spanish header of a numeric target is a sentence of its own.
      {"tracert-es-numeric.txt", "208.115.99.10", 15, {},
       {{7, "62.115.123.137", "las-b21-link.telia.net", 399.0f, "ok"}, {15, "208.115.99.10", {}, 376.0f, "ok"}}, true},
      {"tracert-es-30hops-timeout.txt", "c-76-23-234-152.hsd1.ct.comcast.net", 30,
       {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
       {{2, "201.154.103.178", "ipdsl-bcs-lapazbcs-23-l0.uninet.net.mx", 581.0f, "ok"},
        {10, "68.87.182.82", "be-6-ar01.berlin.ct.hartford.comcast.net", 777.0f, "ok"}},
       false},
      {"tracert-es-unresolvable.txt", "nine_mill@c-76-23-234-152.hsd1.ct.comcast.net", 0, {}, {}, false},
      {"tracert-fr-name.txt", "www.ynov.com", 8, {},
       {{1, "192.168.1.1", "box", 1.0f, "ok"}, {2, "109.25.57.1", "1.57.25.109.rev.sfr.net", 5.0f, "ok"},
        {8, "104.26.10.233", {}, 14.0f, "ok"}},
       true},
      {"tracert-fr-name-d.txt", "www.ynov.com", 8, {},
       {{6, "162.158.20.24", {}, 56.0f, "ok"}, {8, "172.67.74.226", {}, 15.0f, "ok"}}, true},
      {"tracert-fr-numeric.txt", "8.8.8.8", 13, {2},
       {{1, "192.168.1.2", "LAPTOP-6DKUMHGK", 1.0f, "ok"}, {13, "8.8.8.8", {}, 53.0f, "ok"}}, true},
      {"tracert-it-name.txt", "www.google.it", 10, {3, 4},
       {{2, "93.71.88.1", "net-93-71-88-1.cust.vodafonedsl.it", 6.0f, "ok"},
        {10, "142.251.209.3", "mil04s50-in-f3.1e100.net", 7.0f, "ok"}},
       true},
      {"tracert-it-numeric.txt", "35.205.141.100", 10, {2, 9, 10},
       {{1, "192.168.178.1", {}, 1.0f, "ok"}, {8, "74.125.51.148", {}, 17.0f, "ok"}}, false},
      {"tracert-ja-name.txt", "192.168.1.101", 2, {},
       {{1, "192.168.2.254", {}, 1.0f, "ok"}, {2, "192.168.1.101", "ZEROEXAM", 1.0f, "ok"}}, true},
      {"tracert-ja-numeric.txt", "172.16.40.1", 4, {},
       {{2, "172.16.20.2", {}, 1.0f, "ok"}, {4, "172.16.40.1", "LAPTOP-B", 6.0f, "ok"}}, true},
      {"tracert-ja-ipv6-timeout.txt", "2606:4700:4700::1111", 10, {4, 5},
       {{1, "2400:2411:3b00:2800:1111:1111:1111:1111", {}, 1.0f, "ok"},
        {8, "2001:de8:c::1:3335:1", {}, 21.0f, "ok"},
        {9, "2400:cb00:408:3::", {}, 7.0f, "ok"},
        {10, "2606:4700:4700::1111", {}, 8.0f, "ok"}},
       true},
      {"tracert-pt-name.txt", "www.youtube.com", 11, {2},
       {{5, "143.107.0.2", "border1.uspnet.usp.br", 1.0f, "ok"},
        {11, "142.251.129.142", "gru14s31-in-f14.1e100.net", 1.0f, "ok"}},
       true},
      {"tracert-pt-numeric-d-maxhops.txt", "10.249.79.56", 15, {2, 3, 4, 9, 10, 11, 12, 13, 14, 15},
       {{1, "10.222.3.66", {}, 6.0f, "ok"}, {8, "10.120.1.36", {}, 12.0f, "ok"}}, false},
      {"tracert-ru-after-chcp65001-english.txt", "8.8.8.8", 19, {10, 11, 12, 13, 14, 15, 16, 17, 18},
       {{3, "77.73.25.1", "gw-core.gptel.ru", 1.0f, "ok"}, {19, "8.8.8.8", "dns.google", 20.0f, "ok"}}, true},
      // The author masked the last octets ("10.247.1.XXX"): that host text is
      // kept as it is printed, no address is made of it, and the masked target
      // cannot be recognised.
      {"tracert-ru-name.txt", "github.com", 22, {6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 20, 21},
       {{1, {}, "10.247.1.XXX", 1.0f, "ok"}, {2, {}, "10.250.0.XXX", 1.0f, "ok"}, {4, {}, "84.18.123.XXX", 9.0f, "ok"}},
       false},
      {"tracert-ru-numeric-d.txt", "185.73.194.82", 20, {14, 17, 18},
       {{1, "8.8.8.4", {}, 6.0f, "ok"}, {20, "185.73.194.82", {}, 100.0f, "ok"}}, true},
      // The paste's own damage ("[4.26.070]", "[17.192.57.100]"): the name is
      // kept, the broken address is none, and the last hop's printed address is
      // not the header's.
      {"tracert-zh-name.txt", "isaacs.iriscouch.com", 25, {17, 18, 24},
       {{2, "192.168.10.254", {}, 1.0f, "ok"},
        {11, "220.181.0.133", {}, 11.0f, "ok"},
        {19, {}, "te2-5.bbr01.cs01.lax01.networklayer.com", 189.0f, "ok"},
        {25, "17.192.57.100", "173.192.57.100-static.reverse.softlayer.com", 489.0f, "ok"}},
       false},
      {"tracert-zh-numeric-mojibake.txt", "115.239.211.110", 12, {2, 11},
       {{1, "172.168.8.1", {}, 4.0f, "ok"}, {12, "115.239.211.110", {}, 35.0f, "ok"}}, true},
      {"tracert-zh-sub1ms-units.txt", "rac2-priv", 1, {}, {{1, "192.168.16.1", "zylong-PC", 1.0f, "ok"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TracerouteResult r = parse_traceroute_output(sample(c.file), c.destination);
    EXPECT_EQ(r.total_hops, c.total);
    ASSERT_EQ(r.hops.size(), c.total);
    for (size_t i = 0; i < r.hops.size(); ++i) {
      EXPECT_EQ(r.hops[i].hop_number, i + 1);
      bool timeout = std::find(c.timeouts.begin(), c.timeouts.end(), i + 1) != c.timeouts.end();
      EXPECT_EQ(r.hops[i].status, timeout ? "timeout" : "ok") << "hop " << i + 1;
      if (timeout) {
        EXPECT_FALSE(r.hops[i].ip || r.hops[i].hostname || r.hops[i].rtt_ms) << "hop " << i + 1;
      } else {
        EXPECT_TRUE(r.hops[i].rtt_ms.has_value()) << "hop " << i + 1;
      }
    }
    for (const auto& want : c.some) {
      SCOPED_TRACE(want.n);
      ASSERT_LE(want.n, r.hops.size());
      const auto& h = r.hops[want.n - 1];
      EXPECT_EQ(h.ip, want.ip);
      EXPECT_EQ(h.hostname, want.hostname);
      EXPECT_EQ(h.rtt_ms, want.rtt);
      EXPECT_EQ(h.status, want.status);
    }
    EXPECT_EQ(r.reached_destination, c.reached);
  }
}

namespace {

struct DnsSample {
  const char* file;
  const char* marker;
  int run;
  std::optional<std::string> server, server_address, name;
  std::vector<std::string> addresses;
  std::optional<std::string> failure;
};

}  // namespace

TEST(WindowsSamples, Nslookup) {
  using V = std::vector<std::string>;
  const DnsSample cases[] = {
      // German prints its time-outs in English, then the answer.
      {"nslookup-de-success.txt", nullptr, 0, "UnKnown", "110.10.0.138", "www.google.at",
       V{"2a00:1450:400d:808::2003", "172.217.20.3"}, {}},
      {"nslookup-es-success.txt", nullptr, 0, "google-public-dns-a.google.com", "8.8.8.8", "www.google.es",
       V{"2a00:1450:4003:801::2003", "216.58.211.227"}, {}},
      {"nslookup-es-nxdomain.txt", nullptr, 0, "UnKnown", "192.168.1.17", {}, V{}, "Non-existent domain"},
      // A TXT answer: no address.
      {"nslookup-es-interactive.txt", nullptr, 0, "UnKnown", "192.168.0.28", {}, V{}, {}},
      {"nslookup-fr-success.txt", "$nslookup", 0, "UnKnown", "10.33.10.2", "google.com",
       V{"2a00:1450:4007:817::200e", "216.58.214.78"}, {}},
      {"nslookup-fr-success.txt", "$nslookup", 1, "UnKnown", "10.33.10.2", "ynov.com", V{"92.243.16.143"}, {}},
      {"nslookup-fr-nxdomain.txt", nullptr, 0, "dns.google", "8.8.8.8", {}, V{}, "Non-existent domain"},
      {"nslookup-fr-reverse.txt", nullptr, 0, "UnKnown", "10.33.10.2", "host-78-74-21-21.homerun.telia.com",
       V{"78.74.21.21"}, {}},
      // Interactive: the last query's server and answer.
      {"nslookup-fr-interactive-mojibake.txt", nullptr, 0, "dns.google", "8.8.8.8", "cable-78-34-2-17.nc.de",
       V{"78.34.2.17"}, "Non-existent domain"},
      {"nslookup-ja-success.txt", nullptr, 0, "setup.netvolante.jp", "192.168.1.1", "e121498.a.akamaiedge.net",
       V{"23.193.119.198", "23.193.119.197"}, {}},
      {"nslookup-ja-nxdomain.txt", nullptr, 0, "UnKnown", "172.20.10.1", {}, V{}, "Non-existent domain"},
      {"nslookup-ja-failure-noresponse.txt", nullptr, 0, "UnKnown", "2001:4860:4860::8888", {}, V{},
       "No response from server"},
      {"nslookup-ja-interactive-default-server.txt", nullptr, 0, "dns.workslan", "192.168.1.1", {}, V{},
       "Non-existent domain"},
      {"nslookup-pt-success.txt", nullptr, 0, "dfaddssd001.corp.caixa.gov.br", "10.222.149.10",
       "ceadecldlx062.nprd.caixa", V{"10.116.208.82"}, {}},
      {"nslookup-pt-authoritative.txt", nullptr, 0, "monitoramento.lan", "10.10.10.1", "monitoramento.lan",
       V{"10.10.10.1"}, {}},
      // Russian labels as Windows writes them (1251 bytes read in 866).
      {"nslookup-ru-success-mojibake.txt", nullptr, 0, "router.asus.com", "192.168.1.1", "ya.ru",
       V{"2a02:6b8::1:56", "213.180.193.56"}, {}},
      // The author masked the addresses ("8.8.4.XXX"): no address to take.
      {"nslookup-ru-reverse-mojibake.txt", nullptr, 0, "dns.google", {}, "dns.google", V{}, {}},
      {"nslookup-ru-interactive-mojibake.txt", nullptr, 0, "UnKnown", "192.168.0.1", {}, V{}, {}},
      {"nslookup-zh-success.txt", nullptr, 0, "public1.114dns.com", "114.114.114.114", "www.a.shifen.com",
       V{"14.215.177.39", "14.215.177.38"}, {}},
      {"nslookup-zh-nxdomain.txt", nullptr, 0, "UnKnown", "114.114.114.114", {}, V{}, "Non-existent domain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " run " + std::to_string(c.run));
    std::string text = sample(c.file);
    if (c.marker) text = run_of(text, c.marker, c.run);
    NslookupReading r = read_nslookup(text);
    EXPECT_EQ(r.server, c.server);
    EXPECT_EQ(r.server_address, c.server_address);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.addresses, c.addresses);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(parse_nslookup_output(text, "A"), c.addresses);
  }
}

TEST(WindowsSamples, NetshInterfaces) {
  struct Case {
    const char* file;
    std::string ssid, bssid;
    std::uint32_t channel, quality;
  } cases[] = {
      // Windows 11: colons out of line, "AP BSSID", lines in another order.
      {"netsh-de-win11-connected.txt", "Vodafone-43FE", "dc:73:06:12:34:de", 100, 82},
      {"netsh-fr-win11-connected.txt", "SomeSSID", "12:34:56:78:90:ab", 144, 65},
      {"netsh-es-connected.txt", "Norma-2.4", "78:90:a2:30:e0:62", 5, 72},
      {"netsh-it-connected.txt", "SomeSSID", "12:34:56:10:f7:a8", 4, 85},
      {"netsh-pt-connected.txt", "Lab-DualBand", "b4:c0:c3:01:d0:c0", 44, 96},
      // The author replaced hex digits with letters: the text as printed.
      {"netsh-zh-connected.txt", "wubigo-5G", "bc:8o:ba:f8:qa:bd", 48, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto w = parse_wifi_report(sample(c.file));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ssid, c.ssid);
    EXPECT_EQ(w->bssid, c.bssid);
    EXPECT_EQ(w->channel, c.channel);
    EXPECT_EQ(w->frequency_mhz, channel_frequency_mhz(c.channel));
    EXPECT_EQ(w->signal_quality_percent, c.quality);
    EXPECT_EQ(w->signal_strength_dbm, quality_to_dbm(c.quality));
  }
  // Another report ("show networks"), its UTF-8 read as 850: no interface's
  // "SSID" key, so no connection, and nothing fails.
  EXPECT_FALSE(parse_wifi_report(sample("netsh-es-networks-utf8-as-cp850-mojibake.txt")));
}

TEST(WindowsSamples, NetshKeysOfOtherLanguages) {
  // The signal is the report's one percentage, whatever its key; channel keys
  // not seen on real output stay unread; a key is whole, never a prefix.
  auto w = parse_wifi_report(
      "    SSID                   : Дом\n    BSSID                  : aa:bb:cc:dd:ee:ff\n"
      "    Канал                  : 6\n    Сигнал                 : 90%\n");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bssid, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ((std::pair{w->channel, w->signal_quality_percent}), (std::pair{0u, 90u}));
  auto v = parse_wifi_report("SSID : a\nSignal : 40%\nRSSI : 99%\nChannel 2 : 11\nChannel : 3\n");
  ASSERT_TRUE(v);
  EXPECT_EQ((std::pair{v->channel, v->signal_quality_percent}), (std::pair{3u, 40u}));
  EXPECT_FALSE(parse_wifi_report("SSID name : x\nSSIDs : y\n"));
}

TEST(WindowsSamples, EveryFileReadsWithoutFailing) {
  // Whatever a sample is, each reader takes it whole and keeps its own rules.
  ASSERT_GE(windows_tool_samples().size(), 75u);
  for (const auto& s : windows_tool_samples()) {
    SCOPED_TRACE(s.file);
    PingResult p = parse_ping_output(s.bytes, 4);
    EXPECT_EQ(p.success, p.packets_received > 0);
    EXPECT_LE(p.packets_received, p.packets_sent);
    TracerouteResult t = parse_traceroute_output(s.bytes, "example.com");
    EXPECT_EQ(t.total_hops, t.hops.size());
    (void)read_nslookup(s.bytes);
    (void)parse_wifi_report(s.bytes);
  }
}
