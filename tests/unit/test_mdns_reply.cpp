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
