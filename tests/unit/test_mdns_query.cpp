// The PTR queries: the exact bytes, for every type we ask about.
#include <gtest/gtest.h>

#include "dns_builder.hpp"
#include "mdns/query.hpp"
#include "mdns/reply.hpp"

using tarvo::mdns::build_query;
using tarvo::mdns::kServiceTypes;

TEST(MdnsQuery, ExactBytesForAFewTypes) {
  struct Case {
    std::string_view type;
    const char* hex;
  } cases[] = {
      {"_ssh._tcp.local", "000000000001000000000000" "045f737368045f746370056c6f63616c00" "000c8001"},
      {"_hap._tcp.local", "000000000001000000000000" "045f686170045f746370056c6f63616c00" "000c8001"},
      {"_coap._udp.local", "000000000001000000000000" "055f636f6170045f756470056c6f63616c00" "000c8001"},
      {"_companion-link._tcp.local",
       "000000000001000000000000" "0f5f636f6d70616e696f6e2d6c696e6b045f746370056c6f63616c00" "000c8001"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_query(c.type), dns_test::from_hex(c.hex)) << c.type;
}

TEST(MdnsQuery, TwentyNineTypesInSendingOrderEachAWellFormedQuestion) {
  ASSERT_EQ(kServiceTypes.size(), 29u);
  EXPECT_EQ(kServiceTypes.front(), "_airplay._tcp.local");
  EXPECT_EQ(kServiceTypes[8], "_ipp._tcp.local");
  EXPECT_EQ(kServiceTypes[15], "_ssh._tcp.local");
  EXPECT_EQ(kServiceTypes.back(), "_coap._udp.local");
  for (auto type : kServiceTypes) {
    auto q = build_query(type);
    ASSERT_EQ(q.size(), 12 + type.size() + 2 + 4) << type;
    // The question's name reads back as the type itself.
    auto name = tarvo::mdns::read_name({q.data(), q.size()}, 12);
    ASSERT_TRUE(name) << type;
    std::string joined;
    for (const auto& l : name->labels) joined += (joined.empty() ? "" : ".") + l;
    EXPECT_EQ(joined, type);
    EXPECT_EQ(name->next, q.size() - 4);
  }
}
