// The JSON written and read from a description: member order, names, nulls, numbers,
// enums, nested records and lists, and the reader's refusals word for word.
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "core/json_described.hpp"

using namespace tarvo::core;

namespace probe {

using tarvo::core::read_json;
using tarvo::core::to_json;

BOOST_DEFINE_ENUM_CLASS(Colour, red, dark_green)

struct Inner {
  std::int32_t n = 0;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (n, note))

struct Outer {
  std::string plain_text;
  std::optional<std::uint16_t> maybe_port;
  Colour colour = Colour::red;
  Inner inner;
  std::vector<Inner> inner_list;
  std::vector<std::string> words;
  float ratio = 0;
  std::optional<double> exact;
  bool is_on = false;
  std::string odd_one;
};
BOOST_DESCRIBE_STRUCT(Outer, (), (plain_text, maybe_port, colour, inner, inner_list, words, ratio, exact, is_on,
                                  odd_one))
inline constexpr JsonRename kOuterRenames[] = {{"odd_one", "ODD"}};
constexpr JsonRules json_rules(const Outer*) { return {NameCase::camel, kOuterRenames}; }

// A request whose count may be left out.
struct Request {
  std::string host;
  std::uint32_t count = 4;
};
BOOST_DESCRIBE_STRUCT(Request, (), (host, count))
inline constexpr std::string_view kRequestMayBeAbsent[] = {"count"};
constexpr JsonRules json_rules(const Request*) { return {NameCase::declared, {}, kRequestMayBeAbsent}; }

}  // namespace probe

namespace {

std::string streamed(const probe::Outer& v) {
  std::string out = "prefix:";
  EXPECT_TRUE(append_json(out, v));
  return out.substr(7);
}

}  // namespace

TEST(JsonDescribed, WrittenInDeclaredOrderWithTheNamingRule) {
  probe::Outer filled;
  filled.plain_text = "a \"q\"\n";
  filled.maybe_port = 443;
  filled.colour = probe::Colour::dark_green;
  filled.inner = {-7, "x"};
  filled.inner_list = {{1, std::nullopt}, {2, "y"}};
  filled.words = {"w", ""};
  filled.ratio = 0.1f;  // the float's own shortest decimal, not the double's
  filled.exact = 2.0;
  filled.is_on = true;
  filled.odd_one = "o";
  struct Case {
    const char* what;
    probe::Outer value;
    const char* json;
  } cases[] = {
      {"defaults", {},
       R"({"plainText":"","maybePort":null,"colour":"red","inner":{"n":0,"note":null},"innerList":[],"words":[],)"
       R"("ratio":0.0,"exact":null,"isOn":false,"ODD":""})"},
      {"filled", filled,
       R"({"plainText":"a \"q\"\n","maybePort":443,"colour":"dark_green","inner":{"n":-7,"note":"x"},)"
       R"("innerList":[{"n":1,"note":null},{"n":2,"note":"y"}],"words":["w",""],"ratio":0.1,"exact":2.0,)"
       R"("isOn":true,"ODD":"o"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.value).dump(), c.json) << c.what;
    EXPECT_EQ(streamed(c.value), c.json) << c.what;
    // And the strict reader takes back exactly what was written.
    auto back = parse_record<probe::Outer>(c.json);
    ASSERT_TRUE(back) << c.what << ": " << back.error();
    EXPECT_EQ(to_json(*back).dump(), c.json) << c.what;
  }
}

TEST(JsonDescribed, CamelNamesFromSnakeMembers) {
  struct Case {
    const char* member;
    const char* json;
  } cases[] = {{"ip", "ip"}, {"is_online", "isOnline"}, {"scan_duration_ms", "scanDurationMs"}, {"a_b_c", "aBC"},
               {"ipv4_addr", "ipv4Addr"}};
  for (const auto& c : cases) EXPECT_EQ(detail::camel_name(c.member), c.json) << c.member;
}

TEST(JsonDescribed, TextThatIsNotUtf8IsRefusedStreamedAndWrittenLossyByTheDocument) {
  probe::Outer v;
  v.words = {"ok", "\xff"};
  std::string out;
  EXPECT_FALSE(append_json(out, v));
  auto text = dump_json(to_json(v));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"\xEF\xBF\xBD\""), std::string::npos) << *text;
}

TEST(JsonDescribed, ReaderRefusalsWordForWord) {
  const std::string good_tail = R"("inner":{"n":1},"innerList":[],"words":[],"ratio":1,"isOn":false,"ODD":"")";
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {R"({"plainText":"a","colour":"red"})", "missing field `inner`"},
      {R"({"plainText":"a",)" + good_tail + "}", "missing field `colour`"},
      {R"({"plainText":"a","colour":"blue",)" + good_tail + "}",
       "unknown variant `blue`, expected one of `red`, `dark_green` at `colour`"},
      {R"({"plainText":"a","colour":1,)" + good_tail + "}", "invalid type: integer `1`, expected a string at `colour`"},
      {R"({"plainText":"a","plainText":"b","colour":"red",)" + good_tail + "}", "duplicate field `plainText`"},
      {R"({"plainText":"a","colour":"red","maybePort":-1,)" + good_tail + "}",
       "invalid value: integer `-1`, expected an unsigned integer at `maybePort`"},
      {R"({"plainText":"a","colour":"red","inner":"x","innerList":[],"words":[],"ratio":1,"isOn":false,"ODD":""})",
       "invalid type: string \"x\", expected a map"},
      {R"({"plainText":"a","colour":"red","inner":{"n":1},"innerList":[{"n":true}],"words":[],"ratio":1,)"
       R"("isOn":false,"ODD":""})",
       "invalid type: boolean `true`, expected an integer at `n`"},
      // The renamed member is known only by its own JSON name.
      {R"({"plainText":"a","colour":"red","inner":{"n":1},"innerList":[],"words":[],"ratio":1,"isOn":false,)"
       R"("oddOne":""})",
       "missing field `ODD`"},
  };
  for (const auto& c : cases) {
    auto r = parse_record<probe::Outer>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

TEST(JsonDescribed, AMemberThatMayBeAbsentKeepsItsDefaultOnlyWhenAbsent) {
  struct Case {
    const char* body;
    std::optional<std::uint32_t> count;  // nothing: refused with `error`
    const char* error;
  } cases[] = {
      {R"({"host":"h"})", 4u, ""},
      {R"({"host":"h","count":9,"other":1})", 9u, ""},
      {R"({"host":"h","count":null})", std::nullopt, "invalid type: null, expected an integer at `count`"},
      {R"({"host":"h","count":1,"count":2})", std::nullopt, "duplicate field `count`"},
      {R"({"count":1})", std::nullopt, "missing field `host`"},
  };
  for (const auto& c : cases) {
    auto r = parse_record<probe::Request>(c.body);
    if (c.count) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->count, *c.count) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}
