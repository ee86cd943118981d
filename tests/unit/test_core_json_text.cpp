// The direct writer must give exactly the bytes of dump_json, or list answers would
// differ from single-record answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/json_record.hpp"
#include "core/json_text.hpp"

using namespace tarvo::core;

namespace {

std::string direct(std::string_view s) {
  std::string out(1, 'x');  // appends, never replaces
  EXPECT_TRUE(append_json_string(out, s)) << s;
  EXPECT_EQ(out[0], 'x');
  return out.substr(1);
}

TEST(JsonText, EveryAsciiByteEscapedAsTheDocumentWriterDoes) {
  for (int c = 0; c < 0x80; ++c) {
    std::string s = "a";
    s += static_cast<char>(c);
    s += 'b';
    EXPECT_EQ(direct(s), *dump_json(Json(s))) << "byte " << c;
  }
}

TEST(JsonText, MixedAndMultibyteTexts) {
  const char* cases[] = {"", "plain", "Sonos, Inc.", "quote\" and \\ back", "\x01\x1f\x7f", "tab\there\r\n",
                         "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"\"\"\\\\"};
  for (const char* c : cases) EXPECT_EQ(direct(c), *dump_json(Json(std::string(c)))) << c;
}

TEST(JsonText, InvalidUtf8RefusedSoTheCallerTakesTheDocumentPath) {
  // The direct writer has no lossy rule of its own: its callers then dump the
  // document, whose one rule writes U+FFFD.
  for (std::string bad : {"\xC3", "ab\xFF", "\xED\xA0\x80", "\xC0\xAF"}) {
    std::string out;
    EXPECT_FALSE(append_json_string(out, bad));
    EXPECT_NE(dump_json(Json(bad)).value_or("").find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(JsonText, NumbersBoolsAndNulls) {
  std::string out;
  append_json_number(out, std::numeric_limits<std::int64_t>::min());
  out += ',';
  append_json_number(out, std::numeric_limits<std::uint16_t>::max());
  out += ',';
  append_json_number(out, std::uint64_t{0});
  out += ',';
  append_json_bool(out, true);
  out += ',';
  append_json_bool(out, false);
  out += ',';
  EXPECT_TRUE(append_json_nullable(out, std::nullopt));
  out += ',';
  EXPECT_TRUE(append_json_nullable(out, std::string("n")));
  Json j = Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint16_t>::max(),
                        std::uint64_t{0}, true, false, nullptr, "n"});
  EXPECT_EQ("[" + out + "]", *dump_json(j));
}

// Every text either reads as the general reader reads it, or is left to it.
TEST(JsonText, CompactPortListAgreesWithTheGeneralReader) {
  const char* canonical[] = {"[]", "[0]", "[22,80,443]", "[65535]", "[1,2,3,4,5,6,7,8,9,10]"};
  for (const char* c : canonical) {
    auto fast = read_compact_u16_list(c);
    auto slow = parse_record<std::vector<std::uint16_t>>(c);
    ASSERT_TRUE(fast.has_value()) << c;
    ASSERT_TRUE(slow.has_value()) << c;
    EXPECT_EQ(*fast, *slow) << c;
  }
  const char* other[] = {"",        "[",     "]",      "[ ]",      "[22, 80]", "[022]",   "[65536]", "[1000000]",
                         "[-1]",    "[1.0]", "[1e2]",  "[1,]",     "[,1]",     "[1,,2]",  "[\"1\"]", " [1]",
                         "[1] ",    "null",  "not json", "[99999999999999999999]", "[00]"};
  for (const char* c : other) EXPECT_FALSE(read_compact_u16_list(c).has_value()) << c;
}

}  // namespace
