// The mDNS reply reader on real, hand-built and hostile messages.
#include <gtest/gtest.h>

#include "dns_builder.hpp"
#include "mdns/reply.hpp"

using dns_test::from_hex;
using dns_test::Msg;
using tarvo::mdns::read_name;
using tarvo::mdns::read_reply;

namespace {

constexpr std::uint16_t kResponse = 0x8400;  // QR + AA
constexpr std::uint16_t PTR = 12, SRV = 33, A = 1, AAAA = 28, TXT = 16;

// avahi-daemon 0.8 answering our _ipp._tcp query from an ephemeral port (legacy
// unicast): the question echoed, then PTR, TXT, SRV, AAAA and A, all compressed.
const char* kAvahiIpp =
    "000084000001000500000000045f697070045f746370056c6f63616c00000c8001c00c000c00010000000a000e0b4c"
    "6162205072696e746572c00cc02d001000010000000a000100c02d002100010000000a00130000000002770a6c6162"
    "7072696e746572c016c05a001c00010000000a0010fe80000000000000b8b7c0fffed5a5a1c05a000100010000000a"
    "00040ae70014";

std::span<const std::uint8_t> span_of(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// One answer: PTR "<instance>.<type>" for `type`, written without compression.
Msg ptr_reply(std::string_view type, std::string_view instance) {
  Msg m;
  m.header(kResponse, 0, 1, 0, 0).name(type).rr_fixed(PTR, 0);
  size_t rdlen_at = m.size() - 2, start = m.size();
  m.labels(instance).name(type);
  m.set16(rdlen_at, static_cast<std::uint16_t>(m.size() - start));
  return m;
}

}  // namespace

TEST(MdnsReply, RealAvahiReplyGivesHostAndType) {
  auto msg = from_hex(kAvahiIpp);
  auto facts = read_reply(span_of(msg));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->host_name, "labprinter");
  EXPECT_EQ(facts->service_types, (std::vector<std::string>{"_ipp._tcp.local"}));
}

TEST(MdnsReply, EveryTruncationOfARealReplyIsRefused) {
  auto msg = from_hex(kAvahiIpp);
  for (size_t n = 0; n < msg.size(); ++n)
    EXPECT_FALSE(read_reply({msg.data(), n})) << "prefix of " << n << " bytes";
}

TEST(MdnsReply, HostFromAdditionalSectionAndTypesInOrderOfMention) {
  Msg m;
  m.header(kResponse, 0, 2, 0, 2);
  size_t airplay = m.size();
  m.name("_airplay._tcp.local").rr_fixed(PTR, 6);  // "Den" + pointer
  size_t inst = m.size();
  m.labels("Den").pointer(static_cast<std::uint16_t>(airplay));
  // The same instance again under RAOP (a second type, then a repeat of the first).
  m.name("_raop._tcp.local").rr_fixed(PTR, 2).pointer(static_cast<std::uint16_t>(inst));
  // Additional: SRV of the instance pointing at "Den-TV.local", then its A record.
  m.pointer(static_cast<std::uint16_t>(inst)).rr_fixed(SRV, 0);
  size_t rdlen_at = m.size() - 2, start = m.size();
  m.u16(0).u16(0).u16(7000).name("Den-TV.local");
  m.set16(rdlen_at, static_cast<std::uint16_t>(m.size() - start));
  m.name("Other.local").rr_fixed(A, 4).bytes({10, 0, 0, 9});

  auto facts = read_reply(span_of(m.b));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->host_name, "Den-TV");  // the SRV target comes first in the message
  EXPECT_EQ(facts->service_types, (std::vector<std::string>{"_airplay._tcp.local", "_raop._tcp.local"}));
}

TEST(MdnsReply, TypesMatchWithoutRegardToCase) {
  auto m = ptr_reply("_SSH._TCP.LOCAL", "Box");
  auto facts = read_reply(span_of(m.b));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->service_types, (std::vector<std::string>{"_ssh._tcp.local"}));
}

TEST(MdnsReply, TypeOutsideTheQueriedOnesGivesNoType) {
  for (auto type : {"_workstation._tcp.local", "_ssh._tcp.example", "_tcp.local"}) {
    auto m = ptr_reply(type, "Box");
    auto facts = read_reply(span_of(m.b));
    ASSERT_TRUE(facts) << type;
    EXPECT_TRUE(facts->service_types.empty()) << type;
  }
}

TEST(MdnsReply, QuestionsAloneDoNotCountAndQueriesAreNotReplies) {
  Msg echo;  // a response that only repeats the question
  echo.header(kResponse, 1, 0, 0, 0).name("_ipp._tcp.local").u16(PTR).u16(1);
  auto facts = read_reply(span_of(echo.b));
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->service_types.empty());

  auto query = ptr_reply("_ipp._tcp.local", "X");
  query.b[2] = 0x00;  // QR bit clear: someone else's query
  EXPECT_FALSE(read_reply(span_of(query.b)));
  auto failed = ptr_reply("_ipp._tcp.local", "X");
  failed.b[3] = 0x03;  // NXDOMAIN
  EXPECT_FALSE(read_reply(span_of(failed.b)));
}

TEST(MdnsReply, HostNameRules) {
  const std::string h63 = std::string(31, 'a') + "." + std::string(31, 'b');  // 63 characters
  struct Case {
    std::string owner;
    std::optional<std::string> host;
  } cases[] = {
      {"printer.local", "printer"},
      {"a.b-c.local", "a.b-c"},
      {"UPPER9.LOCAL", "UPPER9"},
      {"under_score.local", std::nullopt},
      {"with space.local", std::nullopt},
      {"host.example", std::nullopt},
      {"local", std::nullopt},
      {h63 + ".local", h63},
      {h63 + "b.local", std::nullopt},
  };
  for (const auto& c : cases) {
    Msg m;
    m.header(kResponse, 0, 2, 0, 0).name(c.owner).rr_fixed(AAAA, 16);
    for (int i = 0; i < 16; ++i) m.u8(0);
    // A PTR so the reply concerns a queried type at all.
    size_t t = m.size();
    m.name("_ssh._tcp.local").rr_fixed(PTR, 2).pointer(static_cast<std::uint16_t>(t));
    auto facts = read_reply(span_of(m.b));
    ASSERT_TRUE(facts) << c.owner;
    EXPECT_EQ(facts->host_name, c.host) << c.owner;
  }
}

TEST(MdnsReply, FirstUsableHostNameWins) {
  Msg m;
  m.header(kResponse, 0, 3, 0, 0);
  m.name("bad_name.local").rr_fixed(A, 4).bytes({1, 2, 3, 4});
  m.name("first.local").rr_fixed(A, 4).bytes({1, 2, 3, 4});
  m.name("second.local").rr_fixed(A, 4).bytes({1, 2, 3, 5});
  auto facts = read_reply(span_of(m.b));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->host_name, "first");
}

// Hostile messages: each is refused whole, none crashes or loops.
TEST(MdnsReply, HostileMessagesAreRefused) {
  struct Case {
    const char* what;
    Msg msg;
  };
  std::vector<Case> cases;
  {
    Msg m;  // the answer's owner name is a pointer to itself
    m.header(kResponse, 0, 1, 0, 0).pointer(12).rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"pointer to itself", m});
  }
  {
    Msg m;  // labels at 12.., then a pointer back to 12: the name would repeat forever
    m.header(kResponse, 0, 1, 0, 0).labels("loop").pointer(12).rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"pointer back into its own name", m});
  }
  {
    Msg m;  // two names pointing at each other: 12 -> 14 is forward
    m.header(kResponse, 0, 2, 0, 0).pointer(14).pointer(12).rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"pointer pair loop", m});
  }
  {
    Msg m;  // a pointer forward, to a well-formed name further on
    m.header(kResponse, 0, 1, 0, 0).pointer(28).rr_fixed(A, 4).bytes({1, 2, 3, 4}).name("ahead.local");
    cases.push_back({"forward pointer", m});
  }
  for (std::uint16_t into : {0, 4, 11}) {
    Msg m;
    m.header(kResponse, 0, 1, 0, 0).name("x.local").rr_fixed(PTR, 2).pointer(into);
    cases.push_back({"pointer into the header", m});
  }
  {
    Msg m;  // a pointer past the end
    m.header(kResponse, 0, 1, 0, 0).name("x.local").rr_fixed(PTR, 2).pointer(0x3FFF);
    cases.push_back({"pointer past the end", m});
  }
  {
    Msg m;  // 5 labels of 63 bytes: 321 bytes on the wire
    std::string label(63, 'a');
    std::string longname = label + "." + label + "." + label + "." + label + "." + label;
    m.header(kResponse, 0, 1, 0, 0).name(longname).rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"name over 255 bytes", m});
  }
  {
    Msg m;  // a name built from pointer hops that adds up to more than 255 bytes
    m.header(kResponse, 0, 5, 0, 0);
    std::string label(60, 'b');
    size_t prev = m.size();
    m.labels(label).u8(0).rr_fixed(A, 4).bytes({1, 2, 3, 4});
    for (int i = 0; i < 4; ++i) {
      size_t here = m.size();
      m.labels(label).pointer(static_cast<std::uint16_t>(prev)).rr_fixed(A, 4).bytes({1, 2, 3, 4});
      prev = here;
    }
    cases.push_back({"compressed name over 255 bytes", m});
  }
  {
    Msg m;  // a label of length 0x40 (extended label type)
    m.header(kResponse, 0, 1, 0, 0).u8(0x41).u8('x').u8(0).rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"reserved label type", m});
  }
  {
    Msg m;  // more answers announced than present
    m.header(kResponse, 0, 3, 0, 0).name("x.local").rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"answer count larger than the message", m});
  }
  {
    Msg m;
    m.header(kResponse, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF).name("x.local").rr_fixed(A, 4).bytes({1, 2, 3, 4});
    cases.push_back({"every count at its maximum", m});
  }
  {
    Msg m;  // rdata longer than what is left
    m.header(kResponse, 0, 1, 0, 0).name("x.local").rr_fixed(TXT, 200).bytes({3, 'a', 'b', 'c'});
    cases.push_back({"rdata length past the end", m});
  }
  {
    Msg m;  // a PTR whose name runs past its rdata
    m.header(kResponse, 0, 1, 0, 0).name("_ssh._tcp.local").rr_fixed(PTR, 3).name("long.name.local");
    cases.push_back({"PTR name overrunning its rdata", m});
  }
  {
    Msg m;  // an A record of 3 bytes
    m.header(kResponse, 0, 1, 0, 0).name("x.local").rr_fixed(A, 3).bytes({1, 2, 3});
    cases.push_back({"A record of the wrong size", m});
  }
  {
    Msg m;  // a label that claims more bytes than remain
    m.header(kResponse, 0, 1, 0, 0).u8(40).bytes({'a', 'b'});
    cases.push_back({"label past the end", m});
  }
  {
    Msg m;  // the last pointer is cut in half
    m.header(kResponse, 0, 1, 0, 0).u8(0xC0);
    cases.push_back({"half a pointer", m});
  }
  {
    Msg m;  // a good PTR for a queried type, then one broken record: all or nothing
    auto good = ptr_reply("_ipp._tcp.local", "Printer");
    m = good;
    m.set16(6, 2);
    m.name("x.local").rr_fixed(A, 4).bytes({1, 2});
    cases.push_back({"good answer followed by a truncated one", m});
  }
  for (const auto& c : cases) EXPECT_FALSE(read_reply(span_of(c.msg.b))) << c.what;
}

TEST(MdnsReply, PointerHopsAreCapped) {
  // A chain of pointers, each strictly backwards: allowed up to the cap, refused beyond.
  auto chain = [](int hops) {
    Msg m;
    m.header(kResponse, 0, 0, 0, 0).name("end.local");
    size_t prev = 12;
    for (int i = 0; i < hops - 1; ++i) {
      size_t here = m.size();
      m.pointer(static_cast<std::uint16_t>(prev));
      prev = here;
    }
    size_t start = m.size();
    m.pointer(static_cast<std::uint16_t>(prev));
    return std::pair{m, start};
  };
  auto [ok, ok_at] = chain(tarvo::mdns::kMaxPointerHops);
  auto name = read_name(span_of(ok.b), ok_at);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->labels, (std::vector<std::string>{"end", "local"}));
  EXPECT_EQ(name->next, ok_at + 2);
  auto [bad, bad_at] = chain(tarvo::mdns::kMaxPointerHops + 1);
  EXPECT_FALSE(read_name(span_of(bad.b), bad_at));
}

TEST(MdnsReply, NameOfExactly255BytesIsAccepted) {
  // 3 x (1 + 63) + (1 + 61) + 1 = 255
  std::string l63(63, 'x'), l61(61, 'y');
  Msg m;
  m.header(kResponse, 0, 0, 0, 0).name(l63 + "." + l63 + "." + l63 + "." + l61);
  EXPECT_TRUE(read_name(span_of(m.b), 12));
  Msg over;
  over.header(kResponse, 0, 0, 0, 0).name(l63 + "." + l63 + "." + l63 + "." + l61 + "z");
  EXPECT_FALSE(read_name(span_of(over.b), 12));
}

namespace {

// PTR <instance>.<type> for `type`, then the instance's TXT record with
// `strings` (each "key=value", written as one length-prefixed string).
Msg ptr_txt_reply(std::string_view type, std::string_view instance, const std::vector<std::string>& strings) {
  Msg m;
  m.header(kResponse, 0, 2, 0, 0);
  size_t type_at = m.size();
  m.name(type).rr_fixed(PTR, 0);
  size_t rdlen_at = m.size() - 2, start = m.size();
  size_t inst_at = m.size();
  m.u8(static_cast<std::uint8_t>(instance.size()));  // one label, dots and all
  m.b.insert(m.b.end(), instance.begin(), instance.end());
  m.pointer(static_cast<std::uint16_t>(type_at));
  m.set16(rdlen_at, static_cast<std::uint16_t>(m.size() - start));
  m.pointer(static_cast<std::uint16_t>(inst_at)).rr_fixed(TXT, 0);
  rdlen_at = m.size() - 2;
  start = m.size();
  for (const auto& s : strings) {
    m.u8(static_cast<std::uint8_t>(s.size()));
    m.b.insert(m.b.end(), s.begin(), s.end());
  }
  m.set16(rdlen_at, static_cast<std::uint16_t>(m.size() - start));
  return m;
}

}  // namespace

// What a reply says of the device itself: its instance name, a TXT name and a
// TXT model, as the devices that carry them announce them.
TEST(MdnsReply, InstanceNamesAndTxtModels) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    const char* type;
    std::string instance;  // one label: dots inside are part of it
    std::vector<std::string> txt;
    O instance_name, txt_name, model;
  } cases[] = {
      {"casting device: serial-like instance, fn and md", "_googlecast._tcp.local",
       "Chromecast-4f1e6a0c9d2b1e3f4a5b6c7d8e9f0a1b", {"id=4f1e", "md=Chromecast Ultra", "fn=Living Room TV", "rs="},
       "Chromecast-4f1e6a0c9d2b1e3f4a5b6c7d8e9f0a1b", "Living Room TV", "Chromecast Ultra"},
      {"AirPlay: instance is the name, model= the model", "_airplay._tcp.local", "Kitchen",
       {"deviceid=AA:BB:CC:DD:EE:FF", "model=AudioAccessory5,1"}, "Kitchen", O{}, "AudioAccessory5,1"},
      {"RAOP: the MAC prefix of the instance is dropped", "_raop._tcp.local", "A8BB50C2D3E4@Bedroom Speaker",
       {"am=AppleTV6,2"}, "Bedroom Speaker", O{}, "AppleTV6,2"},
      {"printer: ty beats usb_MDL and product", "_ipp._tcp.local", "Office Printer",
       {"product=(LaserJet 400)", "usb_MDL=LaserJet 400 M401", "ty=HP LaserJet 400 M401dne", "txtvers=1"},
       "Office Printer", O{}, "HP LaserJet 400 M401dne"},
      {"printer: the PostScript product loses its parentheses", "_ipp._tcp.local", "Lab",
       {"product=(Brother HL-L2350DW series)"}, "Lab", O{}, "Brother HL-L2350DW series"},
      {"keys in any case", "_hap._tcp.local", "Eve Energy 3A1B", {"MD=Eve Energy", "FN=Plug"}, "Eve Energy 3A1B",
       "Plug", "Eve Energy"},
      {"a dot inside the instance label stays", "_http._tcp.local", "Dr. Who's NAS", {}, "Dr. Who's NAS", O{}, O{}},
      {"UTF-8 instance kept", "_smb._tcp.local", "Küche Lautsprecher", {}, "Küche Lautsprecher", O{}, O{}},
      {"control characters and direction overrides removed", "_airplay._tcp.local",
       std::string("Den\x01\x1b[31m TV\xe2\x80\xae"), {std::string("model=Apple\x7fTV\n")}, "Den[31m TV", O{},
       "AppleTV"},
      {"white space runs become one space, trimmed", "_airplay._tcp.local", "  Big \t  Room ",
       {"model=  Apple  TV  "}, "Big Room", O{}, "Apple TV"},
      {"bad UTF-8 replaced", "_airplay._tcp.local", std::string("Caf\xe9"), {}, "Caf\xef\xbf\xbd", O{}, O{}},
      {"a sleep proxy's instance names the proxy, not the device", "_sleep-proxy._udp.local",
       "70-35-60-63.1 Bedroom", {}, O{}, O{}, O{}},
      {"empty values and keys without '=' give nothing", "_airplay._tcp.local", "Hall",
       {"model=", "md", "=x", "fn=   "}, "Hall", O{}, O{}},
      {"an overlong TXT value is cut at a character", "_airplay._tcp.local", "Hall",
       {"model=" + std::string(90, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}, "Hall", O{},
       std::string(90, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto m = ptr_txt_reply(c.type, c.instance, c.txt);
    auto facts = read_reply(span_of(m.b));
    ASSERT_TRUE(facts) << c.what;
    EXPECT_EQ(facts->instance_name, c.instance_name) << c.what;
    EXPECT_EQ(facts->txt_name, c.txt_name) << c.what;
    EXPECT_EQ(facts->model, c.model) << c.what;
    EXPECT_EQ(facts->service_types, (std::vector<std::string>{c.type})) << c.what;
  }
}

TEST(MdnsReply, OnlyInstancesOfQueriedTypesSpeakForTheDevice) {
  // A TXT of an unqueried type, a subtype PTR and the service enumeration carry
  // no instance and no model.
  auto other = ptr_txt_reply("_device-info._tcp.local", "Den", {"model=J105aAP"});
  auto facts = read_reply(span_of(other.b));
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->instance_name);
  EXPECT_FALSE(facts->model);

  auto sub = ptr_reply("_printer._sub._ipp._tcp.local", "Office");
  facts = read_reply(span_of(sub.b));
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->instance_name);  // "Office._printer._sub._ipp._tcp.local" is no instance of _ipp

  Msg enumeration;  // the target is the type itself
  enumeration.header(kResponse, 0, 1, 0, 0).name("_services._dns-sd._udp.local").rr_fixed(PTR, 17);
  enumeration.name("_ipp._tcp.local");
  facts = read_reply(span_of(enumeration.b));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->service_types, (std::vector<std::string>{"_ipp._tcp.local"}));
  EXPECT_FALSE(facts->instance_name);
}

TEST(MdnsReply, TxtStringRunningPastItsRecordRefusesTheReply) {
  auto m = ptr_txt_reply("_airplay._tcp.local", "Den", {"model=AppleTV"});
  m.b[m.size() - 14] = 40;  // the string's length byte now claims more than the rdata holds
  EXPECT_FALSE(read_reply(span_of(m.b)));
  // Every truncation of the reply is refused too.
  auto good = ptr_txt_reply("_airplay._tcp.local", "Den", {"model=AppleTV", "fn=Den"});
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(read_reply({good.b.data(), n})) << n;
}
