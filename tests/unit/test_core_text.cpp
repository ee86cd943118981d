#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/ipv4.hpp"
#include "core/text.hpp"

using namespace tarvo::core;

TEST(Text, LossyUtf8ReplacesEachBadSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"\xe2\x82", "\xef\xbf\xbd"},          // truncated three-byte sequence: one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: not valid
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
}

TEST(Text, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b%2Fc", false), "a b/c");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("100%", false), "100%");
  EXPECT_EQ(percent_decode("%zz%4", false), "%zz%4");
}

// The tool and kernel readers count on these edges: no line after a final line
// feed, an empty line kept where two feeds meet, CR LF read as one end.
TEST(Text, SplitLines) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    Lines out;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\rb\n", {"a\rb"}},  // only a carriage return before the feed ends a line
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.in), c.out) << c.in;
}

TEST(Text, SplitWordsAtTheGivenSeparators) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view in, separators;
    Words out;
  } cases[] = {
      {"", kAsciiSpace, {}},
      {" \t\r\n\v\f", kAsciiSpace, {}},
      {"  eth0\t0001A8C0 \v x\n", kAsciiSpace, {"eth0", "0001A8C0", "x"}},
      {"eth0\t\t00000000  0101A8C0", " \t", {"eth0", "00000000", "0101A8C0"}},
      {"a\vb c", " \t", {"a\vb", "c"}},
      {"pair_ccmp\tgroup_ccmp  psk ", " ", {"pair_ccmp\tgroup_ccmp", "psk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_words(c.in, c.separators), c.out) << c.in;
}

// The system readers differ: Winsock also takes the short, single-number and hex
// forms, so a plain read would find an address in "10.0.0" on Windows only.
TEST(Ipv4, OnlyTheFourPartDecimalFormIsAnAddress) {
  EXPECT_EQ(read_ipv4("0.0.0.0")->to_uint(), 0u);
  EXPECT_EQ(read_ipv4("255.255.255.255")->to_uint(), 0xFFFFFFFFu);
  EXPECT_EQ(read_ipv4("10.20.30.7")->to_uint(), 0x0A141E07u);
  for (const char* bad : {"", "10.0.0", "127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "01.2.3.4", "256.1.1.1",
                          "1.2.3.4.5", "1..2.3", "1.2.3.", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4x", "+1.2.3.4", "::1"})
    EXPECT_FALSE(read_ipv4(bad)) << bad;
}
