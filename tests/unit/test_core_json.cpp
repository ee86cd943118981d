#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "core/text.hpp"

using namespace tarvo::core;

namespace {

struct Inner {
  bool flag;
};
Inner read_json(const Json& j, Inner*) { return Inner{ObjectReader(j).req<bool>("flag")}; }

struct Rec {
  std::uint32_t count;
  std::string name;
  std::optional<std::string> note;
  std::uint16_t port;
  std::int64_t offset;
  double ratio;
  std::vector<std::uint16_t> ports;
  Inner inner;
};
Rec read_json(const Json& j, Rec*) {
  ObjectReader r(j);
  return Rec{r.req<std::uint32_t>("count"),   r.req<std::string>("name"),
             r.req<std::optional<std::string>>("note"), r.opt<std::uint16_t>("port", 80),
             r.opt<std::int64_t>("offset", -1), r.opt<double>("ratio", 0.5),
             r.opt<std::vector<std::uint16_t>>("ports", {}), r.opt<Inner>("inner", Inner{false})};
}

}  // namespace

TEST(JsonRecord, ReadsDeclaredFieldsAndDefaults) {
  auto r = parse_record<Rec>(R"({"count":3,"name":"x","extra":[1,2],"ports":[22,80],"inner":{"flag":true}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->name, "x");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->port, 80);  // default: member absent
  EXPECT_EQ(r->offset, -1);
  EXPECT_EQ(r->ports, (std::vector<std::uint16_t>{22, 80}));
  EXPECT_TRUE(r->inner.flag);

  auto n = parse_record<Rec>(R"({"count":0,"name":"","note":null,"ratio":2,"offset":-9})");
  ASSERT_TRUE(n) << n.error();
  EXPECT_DOUBLE_EQ(n->ratio, 2.0);  // an integer is a fine float
  EXPECT_EQ(n->offset, -9);
}

TEST(JsonRecord, RefusesBadShapes) {
  struct Case {
    const char* body;
    const char* why;
  } cases[] = {
      {R"({"name":"x"})", "missing field `count`"},
      {R"({"count":-1,"name":"x"})", "negative unsigned"},
      {R"({"count":1.5,"name":"x"})", "fractional unsigned"},
      {R"({"count":1.0,"name":"x"})", "float for unsigned"},
      {R"({"count":4294967296,"name":"x"})", "out of u32 range"},
      {R"({"count":"1","name":"x"})", "string for number"},
      {R"({"count":1,"name":null})", "null for required text"},
      {R"({"count":1,"name":"x","port":65536})", "out of u16 range"},
      {R"({"count":1,"name":"x","port":null})", "null where a default exists"},
      {R"({"count":1,"name":"x","ports":[1,-2]})", "negative in list"},
      {R"({"count":1,"name":"x","inner":{"flag":1}})", "number for boolean"},
      {R"({"count":1,"name":"x","inner":{}})", "nested missing field"},
      {R"([1,2])", "not an object"},
      {R"({"count":1,"count":2,"name":"x"})", "declared field given twice"},
      {R"({"count":1,"name":"x","inner":{"flag":true,"flag":false}})", "nested field given twice"},
      {R"({"count":1,"name":"x","offset":9223372036854775808})", "i64 overflow"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_record<Rec>(c.body)) << c.why;
}

TEST(JsonRecord, RepeatedMembersRefusedOnlyWhereDeclared) {
  auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().syntax);

  // A repeated member the record does not declare is ignored like any unknown one,
  // at any depth, and the declared members around it read as usual.
  struct Accept {
    const char* body;
    const char* why;
  } accepted[] = {
      {R"({"count":1,"extra":1,"name":"x","extra":2})", "undeclared top-level member twice"},
      {R"({"count":1,"name":"x","extra":{"a":1,"a":2},"extra":[3]})", "undeclared member holding repeats"},
      {R"({"count":1,"name":"x","inner":{"flag":true,"other":1,"other":2}})", "undeclared member twice, nested"},
      {R"({"x":1,"count":1,"x":2,"name":"x","x":3,"ports":[80]})", "three times, between declared members"},
  };
  for (const auto& c : accepted) {
    auto r = parse_record<Rec>(c.body);
    ASSERT_TRUE(r) << c.why << ": " << r.error();
    EXPECT_EQ(r->count, 1u) << c.why;
    EXPECT_EQ(r->name, "x") << c.why;
  }

  // A declared member given twice is a shape error whatever the values.
  struct Refuse {
    const char* body;
    const char* field;
  } refused[] = {
      {R"({"count":1,"name":"x","count":1})", "count"},
      {R"({"count":1,"name":"x","note":null,"note":"y"})", "note"},
      {R"({"count":1,"name":"x","port":22,"extra":0,"port":22})", "port"},
      {R"({"count":1,"name":"x","inner":{"flag":true,"flag":false}})", "flag"},
      {R"({"count":1,"name":"x","inner":{"flag":true},"inner":{"flag":true}})", "inner"},
  };
  for (const auto& c : refused) {
    auto r = parse_record<Rec>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().find(std::string("duplicate field `") + c.field + "`"), std::string::npos) << r.error();
  }

  // The same key in sibling objects is no repetition.
  auto siblings = parse_record<std::vector<Inner>>(R"([{"flag":true},{"flag":false}])");
  ASSERT_TRUE(siblings) << siblings.error();
  EXPECT_EQ(siblings->size(), 2u);
}

TEST(JsonRecord, ParsedValueKeepsOrderTypesAndNesting) {
  // Without repeats, parsing and writing again gives the same text: members in
  // their order at every depth, every value of its own type.
  const char* texts[] = {
      R"({"z":1,"a":[{"y":true,"b":null},[],{}],"m":{"k":"v","c":{"q":-2,"d":1.5}},"e":18446744073709551615})",
      R"([1,"two",[3,[4,{"five":5}]],{"six":[6]},false,null])",
      R"("just a text")",
      R"(0)",
  };
  for (const char* t : texts) {
    auto j = parse_json(t);
    ASSERT_TRUE(j) << t;
    EXPECT_EQ(dump_json(*j).value(), t);
  }
  // Many members, in the order given, each found by its name.
  std::string big = "{";
  for (int i = 0; i < 100000; ++i) big += (i ? ",\"m" : "\"m") + std::to_string(99999 - i) + "\":" + std::to_string(i);
  big += "}";
  auto j = parse_json(big);
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), 100000u);
  EXPECT_EQ(j->begin().key(), "m99999");
  EXPECT_EQ(j->at("m0"), 99999);
  EXPECT_EQ(dump_json(*j).value(), big);
  // Text after the value, or none at all, is a syntax error.
  for (const char* bad : {"{} {}", "", "[1,]", "{\"a\" 1}"}) {
    auto r = parse_json(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().syntax);
    EXPECT_NE(r.error().message.find("parse error"), std::string::npos) << r.error().message;
  }
}

TEST(JsonRecord, Float32WrittenShortest) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {{10.1f, "10.1"}, {100.0f, "100.0"}, {0.1f, "0.1"}, {12.345f, "12.345"}, {0.0f, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(Json(f32_json(c.v)).dump(), c.text);
}

TEST(JsonRecord, DumpWritesInvalidUtf8AsReplacementCharacters) {
  // Texts in a code page, as a system message, a tool or a network name gives them.
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  } cases[] = {
      {"caf\xE9", "caf" + R},                                  // Windows-1252 / Latin-1
      {"\xE4\xE0\xED\xED\xFB\xE5", R + R + R + R + R + R},    // Windows-1251 Cyrillic
      {"caf\x82 \x94", "caf" + R + " " + R},                   // OEM 850
      {"\xC3", R},                                             // cut at the end
      {"\xF0\x9F\x98", R},                                     // cut four-byte sequence: one
      {"\xE2\x82x", R + "x"},                                  // cut in the middle
      {"\xED\xA0\x80", R + R + R},                              // a surrogate
      {"\xC0\xAF", R + R},                                      // overlong
      {"ok \xC3\xA9\xFF\xC3\xA9", "ok \xC3\xA9" + R + "\xC3\xA9"},  // valid text around it is kept
      {"\"\xFF\n", "\\\"" + R + "\\n"},                          // and escapes still apply
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Json j;
    j["a"] = c.in;
    auto text = dump_json(j);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\"a\":\"" + c.out + "\"}");
    // The same replacements as the service's lossy reader, so both rules agree.
    EXPECT_EQ(Json(lossy_utf8(c.in)).dump(), "\"" + c.out + "\"");
  }
}
