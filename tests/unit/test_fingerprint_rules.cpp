#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "fingerprint/oui_table.hpp"
#include "fingerprint/rules.hpp"

using namespace tarvo::fingerprint;
using tarvo::model::DeviceType;
using T = DeviceType;

namespace {

const OuiTable& table() {
  static const OuiTable t = build_oui_table();
  return t;
}

// The rules as they read with the fixed table alone (the registries have their own tests).
const VendorTables& fixed_tables() {
  static const VendorTables t = VendorTables::fixed_only();
  return t;
}

constexpr auto none = std::nullopt;

struct Case {
  const char* what;
  HostFacts in;
  std::optional<std::string> name, vendor, model, os;
  DeviceType type;
  int confidence;
};

}  // namespace

TEST(FingerprintRules, Cases) {
  const Case cases[] = {
      {"Ubiquiti prefix listed after HP wins", {none, "f0:9f:c2:00:00:01", {}, none, none},
       none, "Ubiquiti", none, none, T::router, 30},
      {"dashes and upper case are one MAC form", {none, "F0-9F-C2-00-00-01", {}, none, none},
       none, "Ubiquiti", none, none, T::router, 30},
      {"iPhone name on an Apple prefix", {"Johns-iPhone", "3c:22:fb:11:22:33", {}, none, none},
       "Johns-iPhone", "Apple", none, "iOS", T::phone, 60},
      {"Apple, no name, 22+548: model from ports, type from the Apple step",
       {none, "3c:22:fb:11:22:33", {22, 548}, none, none}, none, "Apple", "Mac", none, T::computer, 30},
      {"Apple, no name, nothing open: phone", {none, "3c:22:fb:11:22:33", {}, none, none},
       none, "Apple", none, none, T::phone, 30},
      {"Apple, 7000 open: tv", {none, "3c:22:fb:11:22:33", {7000}, none, none},
       none, "Apple", none, none, T::tv, 30},
      {"Apple, unmatched name falls through to ports", {"living-room", "3c:22:fb:11:22:33", {22}, none, none},
       none, "Apple", none, none, T::computer, 30},
      {"Apple HomePod", {"Kitchen-HomePod", "3c:22:fb:11:22:33", {}, none, none},
       "Kitchen-HomePod", "Apple", none, "audioOS", T::iot, 60},
      {"router name keeps its type over a printer port", {"office-router", "", {9100}, none, none},
       "office-router", none, none, none, T::router, 20},
      {"printer port on an unknown host", {none, "02:00:00:00:00:01", {9100}, none, none},
       none, none, none, none, T::printer, 15},
      {"first host-name row wins", {"galaxy-printer", "", {}, none, none},
       "galaxy-printer", none, none, "Android", T::phone, 30},
      {"Windows desktop name", {"DESKTOP-7QK2L", "", {3389}, none, none},
       "DESKTOP-7QK2L", none, "Windows", "Windows", T::computer, 30},
      {"Chromecast ports", {none, "", {8008}, none, none}, none, none, "Chromecast", none, T::tv, 15},
      {"nginx on a Samsung phone", {none, "b4:a9:fc:01:02:03", {80}, "http/1.1 200 ok\r\nserver: nginx/1.22.1", none},
       none, "Samsung", none, "Linux", T::computer, 55},
      {"banner vendor when none known", {none, "", {80}, "<title>hp officejet pro printer</title>", none},
       none, "HP", none, none, T::printer, 25},
      {"google and cast apart", {none, "", {8080}, "google ... cast", none}, none, "Google", none, none, T::tv, 25},
      {"Hue bridge", {none, "", {80}, "philips hue", none}, none, "Philips", "Hue Bridge", none, T::iot, 25},
      {"asus without router words", {none, "", {80}, "asus zenbook", none}, none, none, none, none, T::unknown, 0},
      {"asus router", {none, "", {80}, "asus rt-ac68u", none}, none, "ASUS", none, none, T::router, 25},
      {"banner ignored without a web port", {none, "", {22}, "nginx", none}, none, none, none, none, T::unknown, 0},
      {"empty banner changes nothing", {none, "", {80}, "", none}, none, none, none, none, T::unknown, 0},
      {"443 alone with no reply", {none, "", {443}, none, none}, none, none, none, none, T::unknown, 0},
      {"NetBIOS name makes a computer", {none, "", {445}, none, "FILESERVER"},
       "FILESERVER", none, none, none, T::computer, 15},
      {"NetBIOS name ignored without 139/445", {none, "", {80}, none, "FILESERVER"},
       none, none, none, none, T::unknown, 0},
      {"NetBIOS keeps an earlier name and type", {"hp-laserjet", "", {139}, none, "NPI0042"},
       "hp-laserjet", none, none, none, T::printer, 35},
      {"short MAC: no prefix step", {none, "3c:22", {}, none, none}, none, none, none, none, T::unknown, 0},
      {"every source at once reaches the top", {"Johns-MacBook", "3c:22:fb:11:22:33", {22, 80, 445, 548},
                                                 "server: apache", "JOHNS-MBP"},
       "Johns-MacBook", "Apple", "Mac", "Linux", T::computer, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fp = fingerprint_from(c.in, fixed_tables());
    EXPECT_EQ(fp.name, c.name);
    EXPECT_EQ(fp.vendor, c.vendor);
    EXPECT_EQ(fp.model, c.model);
    EXPECT_EQ(fp.os, c.os);
    EXPECT_EQ(fp.device_type, c.type) << tarvo::model::device_type_text(fp.device_type);
    EXPECT_EQ(fp.confidence, c.confidence);
  }
}

TEST(FingerprintRules, ProbesAreWantedOnlyForTheirPorts) {
  EXPECT_TRUE(wants_http_probe({443}));
  EXPECT_TRUE(wants_http_probe({22, 8080}));
  EXPECT_FALSE(wants_http_probe({22, 8443}));
  EXPECT_TRUE(wants_netbios_probe({139}));
  EXPECT_TRUE(wants_netbios_probe({445}));
  EXPECT_FALSE(wants_netbios_probe({137, 138}));
}

TEST(OuiTable, BuiltFromEveryGroupWithTheLaterDuplicateWinning) {
  size_t insertions = 0;
  for (const auto& g : oui_groups())
    for (size_t i = 0; i < g.ouis.size(); i += 7) ++insertions;  // "XXXXXX " per entry
  EXPECT_EQ(insertions, 166u);
  const auto& t = table();
  EXPECT_EQ(t.size(), 165u);
  ASSERT_TRUE(t.contains("F09FC2"));
  EXPECT_EQ(t.at("F09FC2").vendor, "Ubiquiti");
  EXPECT_EQ(t.at("F09FC2").category, "router");
  EXPECT_EQ(t.at("9C8E99").vendor, "HP");
  EXPECT_EQ(t.at("0CC413").vendor, "Apple");
  EXPECT_EQ(t.at("24A43C").vendor, "Ubiquiti");
  for (const auto& [k, v] : t) {
    ASSERT_EQ(k.size(), 6u) << k;
    for (char ch : k) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F')) << k;
    EXPECT_NE(category_type(v.category), T::unknown) << v.vendor;
  }
}

TEST(OuiTable, CategoryWords) {
  EXPECT_EQ(category_type("apple"), T::phone);
  EXPECT_EQ(category_type("phone"), T::phone);
  EXPECT_EQ(category_type("camera"), T::camera);
  EXPECT_EQ(category_type("iot"), T::iot);
  EXPECT_EQ(category_type("Router"), T::unknown);
  EXPECT_EQ(category_type("console"), T::unknown);
}
