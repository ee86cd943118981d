// The maker tables: the IEEE registries, the name rule, maker-to-type, the
// user's file and their precedence.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/text.hpp"
#include "fingerprint/maker_type.hpp"
#include "fingerprint/rules.hpp"
#include "fingerprint/vendor_file.hpp"
#include "fingerprint/vendor_name.hpp"
#include "fingerprint/vendor_registry.hpp"
#include "fingerprint/vendors.hpp"

using namespace tarvo::fingerprint;
using T = tarvo::model::DeviceType;

namespace {

const VendorTables& all_tables() {
  static const VendorTables t;
  return t;
}

}  // namespace

// Real assignments from each registry, with the names people use for them.
TEST(VendorRegistry, RealPrefixesLongestFirst) {
  struct Case {
    const char* what;
    const char* mac;
    std::optional<std::string> vendor;
    T type;
    VendorSource source;
  };
  const Case cases[] = {
      {"MA-L Espressif", "24:6f:28:01:02:03", "Espressif", T::iot, VendorSource::registry},
      {"MA-L Hikvision", "44-47-CC-10-20-30", "Hikvision", T::camera, VendorSource::registry},
      {"MA-L AVM", "98:9b:cb:00:00:01", "AVM", T::router, VendorSource::registry},
      {"MA-L Raspberry Pi", "dc:a6:32:aa:bb:cc", "Raspberry Pi", T::computer, VendorSource::registry},
      {"MA-L Samsung, a maker of many kinds", "d0:d0:03:00:00:01", "Samsung", T::unknown, VendorSource::registry},
      {"MA-L Tuya", "1c:90:ff:00:00:01", "Tuya", T::iot, VendorSource::registry},
      {"MA-L Sagemcom", "f8:08:4f:00:00:01", "Sagemcom", T::router, VendorSource::registry},
      {"MA-L Epson outside the fixed list", "50:57:9c:00:00:01", "Epson", T::printer, VendorSource::registry},
      {"MA-L Apple outside the fixed list", "60:8b:0e:00:00:01", "Apple", T::unknown, VendorSource::registry},
      {"MA-M under an MA-L the registry split", "20:85:93:b0:00:01", "IOG", T::unknown, VendorSource::registry},
      {"MA-M with a city before the name", "20:85:93:d0:00:01", "Kenmyond", T::unknown, VendorSource::registry},
      {"MA-M block nobody holds", "20:85:93:f0:00:01", std::nullopt, T::unknown, VendorSource::registry},
      {"MA-S", "70:b3:d5:f2:f0:01", "Teleplatforms", T::unknown, VendorSource::registry},
      {"IAB", "00:50:c2:7d:50:01", "Deuta-Werke", T::unknown, VendorSource::registry},
      {"a private (locally administered) address", "da:a1:19:00:00:01", std::nullopt, T::unknown,
       VendorSource::registry},
      {"locally administered beside a registered prefix", "26:6f:28:01:02:03", std::nullopt, T::unknown,
       VendorSource::registry},
      {"the fixed name wins over the registry's (Quanta)", "b4:a9:fc:00:00:01", "Samsung", T::phone,
       VendorSource::fixed},
      {"the fixed category wins over the registry's maker (Feitian)", "64:47:e0:00:00:01", "Ring", T::camera,
       VendorSource::fixed},
      {"the fixed duplicate rule still holds", "f0:9f:c2:00:00:01", "Ubiquiti", T::router, VendorSource::fixed},
      {"too short for any table", "24:6f:2", std::nullopt, T::unknown, VendorSource::registry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto hit = all_tables().lookup(c.mac);
    if (!c.vendor) {
      EXPECT_FALSE(hit) << hit->vendor;
      continue;
    }
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->vendor, *c.vendor);
    EXPECT_EQ(hit->type, c.type);
    EXPECT_EQ(hit->source, c.source);
  }
}

TEST(VendorRegistry, BlockOfTheLongestMatch) {
  auto block = [](const char* mac) { return registry_lookup(mac_digits(mac))->block; };
  EXPECT_EQ(block("24:6f:28:00:00:00"), RegistryBlock::ma_l);
  EXPECT_EQ(block("20:85:93:b0:00:00"), RegistryBlock::ma_m);
  EXPECT_EQ(block("70:b3:d5:f2:f0:00"), RegistryBlock::ma_s);
  EXPECT_EQ(block("00:50:c2:7d:50:00"), RegistryBlock::iab);
  // The registry's own placeholder rows name no maker.
  EXPECT_FALSE(registry_lookup(mac_digits("70:b3:d5:00:00:00")));
}

TEST(VendorRegistry, FixedOnlyIsTheOldLookup) {
  auto fixed = VendorTables::fixed_only();
  EXPECT_FALSE(fixed.lookup("24:6f:28:01:02:03"));
  auto hit = fixed.lookup("b4:a9:fc:00:00:01");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->vendor, "Samsung");
  // Every fixed prefix reads as it did before the registries came in.
  for (const auto& [oui, entry] : fixed.fixed()) {
    auto h = all_tables().lookup(oui + "000000");
    ASSERT_TRUE(h) << oui;
    EXPECT_EQ(h->vendor, entry.vendor) << oui;
    EXPECT_EQ(h->type, category_type(entry.category)) << oui;
  }
}

TEST(VendorRegistry, TablesAreSortedAndSized) {
  using namespace registry_data;
  auto sorted = [](auto rows) {
    return std::adjacent_find(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.prefix >= b.prefix; }) ==
           rows.end();
  };
  EXPECT_TRUE(sorted(ma_l));
  EXPECT_TRUE(sorted(ma_m));
  EXPECT_TRUE(sorted(ma_s));
  EXPECT_TRUE(sorted(iab));
  // Thousands in each: the whole registry, not a sample of it.
  EXPECT_GT(ma_l.size(), 30000u);
  EXPECT_GT(ma_m.size(), 3000u);
  EXPECT_GT(ma_s.size(), 3000u);
  EXPECT_GT(iab.size(), 3000u);
  EXPECT_TRUE(std::all_of(ma_l.begin(), ma_l.end(), [](auto& r) { return r.prefix < (1u << 24); }));
  EXPECT_TRUE(std::all_of(ma_m.begin(), ma_m.end(), [](auto& r) { return r.prefix < (1u << 28); }));
}

// The rule over every registered name: each gives a short, non-empty name of
// valid UTF-8, and every row is found again by its own prefix.
TEST(VendorName, EveryRegistryEntry) {
  std::map<RegistryBlock, unsigned> digits{
      {RegistryBlock::ma_l, 6}, {RegistryBlock::ma_m, 7}, {RegistryBlock::ma_s, 9}, {RegistryBlock::iab, 9}};
  for (std::size_t i = 0; i < registry_size(); ++i) {
    auto e = registry_entry(i);
    auto name = display_vendor_name(e.name);
    ASSERT_FALSE(name.empty()) << e.name;
    ASSERT_LE(name.size(), kMaxVendorNameLength) << e.name << " -> " << name;
    ASSERT_TRUE(tarvo::core::is_valid_utf8(name)) << e.name;
    ASSERT_EQ(name, std::string(tarvo::core::trim(name))) << e.name;
    MacDigits mac{e.prefix, digits[e.block]};
    if (locally_administered(mac)) continue;  // the registry holds a few; they are never looked up
    auto again = registry_lookup(mac);
    ASSERT_TRUE(again) << e.name;
    // A longer assignment inside this one may answer first; never a shorter one.
    EXPECT_GE(digits[again->block], digits[e.block]) << e.name;
  }
}

TEST(VendorName, RuleAndAliases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Espressif Inc.", "Espressif"},
      {"Samsung Electronics Co.,Ltd", "Samsung"},
      {"Hangzhou Hikvision Digital Technology Co.,Ltd.", "Hikvision"},
      {"AVM Audiovisuelles Marketing und Computersysteme GmbH", "AVM"},
      {"Zhejiang Dahua Technology Co., Ltd.", "Dahua"},
      {"HUAWEI TECHNOLOGIES CO.,LTD", "Huawei"},
      {"TP-LINK TECHNOLOGIES CO.,LTD.", "TP-Link"},
      {"Intel Corporate", "Intel"},
      {"Cisco Systems, Inc", "Cisco"},
      {"Cisco-Linksys, LLC", "Linksys"},
      {"zte corporation", "ZTE"},
      {"Hon Hai Precision Ind. Co.,Ltd.", "Foxconn"},
      {"GUANGDONG OPPO MOBILE TELECOMMUNICATIONS CORP.,LTD", "OPPO"},
      {"vivo Mobile Communication Co., Ltd.", "vivo"},
      {"Raspberry Pi Trading Ltd", "Raspberry Pi"},
      {"Motorola Mobility LLC, a Lenovo Company", "Motorola"},
      {"Aruba, a Hewlett Packard Enterprise Company", "Aruba"},
      {"LG Electronics (Mobile Communications)", "LG"},
      {"Hewlett Packard", "HP"},
      {"Seiko Epson Corporation", "Epson"},
      {"Brother industries, LTD.", "Brother"},
      {"Ubiquiti Networks Inc.", "Ubiquiti"},
      {"NETGEAR", "Netgear"},
      {"ARRIS Group, Inc.", "Arris"},
      {"Sagemcom Broadband SAS", "Sagemcom"},
      {"Xiaomi Communications Co Ltd", "Xiaomi"},
      {"Amazon Technologies Inc.", "Amazon"},
      {"Texas Instruments", "Texas Instruments"},
      {"DEUTA-WERKE GmbH", "Deuta-Werke"},
      {"IGT", "IGT"},
      {"Shenzhen Hubsan Technology Co.\xEF\xBC\x8CLTD.", "Hubsan"},
      {"Wingtech Group (HongKong\xEF\xBC\x89Limited", "Wingtech"},
      // Nothing but forms and generic words: the first is kept rather than nothing.
      {"Technology Co., Ltd.", "Technology"},
      {"..., Inc.", "Inc"},
      // The bound cuts at a word.
      {"Tianjin Extraordinarily Long Name Instruments Measurement Works", "Extraordinarily Long Name"},
      // Aliases match whole words only.
      {"Ztec Instruments", "Ztec Instruments"},
      {"Dell'Orto S.P.A.", "Dell'Orto"},
      {"Dell Inc.", "Dell"},
  };
  for (const auto& [registered, shown] : cases) EXPECT_EQ(display_vendor_name(registered), shown) << registered;
  for (const auto& a : vendor_aliases()) {
    EXPECT_FALSE(a.name.empty());
    EXPECT_LE(a.name.size(), kMaxVendorNameLength);
    EXPECT_EQ(std::string(a.starts), tarvo::core::to_lower_ascii(a.starts)) << a.starts;
  }
}

TEST(MakerType, Table) {
  const std::pair<const char*, T> cases[] = {
      {"Brother", T::printer},  {"Kyocera", T::printer},   {"Hikvision", T::camera}, {"Reolink", T::camera},
      {"Axis", T::camera},      {"Espressif", T::iot},     {"Signify", T::iot},      {"iRobot", T::iot},
      {"Roku", T::tv},          {"Hisense", T::tv},        {"AVM", T::router},       {"MikroTik", T::router},
      {"Zyxel", T::router},     {"Raspberry Pi", T::computer}, {"Synology", T::computer},
      {"OnePlus", T::phone},    {"Motorola", T::phone},
      {"apple", T::unknown},    {"Samsung", T::unknown},   {"Amazon", T::unknown},   {"Google", T::unknown},
      {"Sony", T::unknown},     {"Xiaomi", T::unknown},    {"Lenovo", T::unknown},   {"TP-Link", T::unknown},
      {"espressif", T::iot},  // case does not matter
  };
  for (const auto& [maker, type] : cases) EXPECT_EQ(maker_type(maker), type) << maker;
  std::set<std::string> seen;
  for (const auto& m : maker_types()) {
    EXPECT_TRUE(seen.insert(tarvo::core::to_lower_ascii(m.maker)).second) << "listed twice: " << m.maker;
    EXPECT_NE(m.type, T::unknown) << m.maker;
    // Each maker is spelled as the name rule shows it, or the table would never match.
    EXPECT_EQ(display_vendor_name(m.maker), m.maker);
  }
}

TEST(VendorFile, GoodAndBadLines) {
  auto parsed = parse_vendor_file(
      "# my devices\n"
      "24:6F:28\tMy Plug\n"            // a 6-digit prefix over the registry's Espressif
      "246F281\tPlug Seven\tcamera\n"  // longer wins within the file
      "24-6f-28-12-3\tPlug Nine\tprinter\n"
      "B4A9FC\tNot Samsung\tTV\n"      // wins over the fixed table too
      "001132\tSynology NAS\n"         // no type: its maker decides
      "001133\tSomething\tLong Maker Name Inc.\n"  // a third column that is no type word
      "\n"
      "   \n"
      "12345\tToo short\n"
      "1234567890\tToo long\n"
      "GG1122\tNot hex\n"
      "AABBCC Space not tab\n"
      "AABBCC\t\n"
      "AABBCC\tbad\x01name\n"
      ":AABBCC\tLeading colon\n"
      "AABBCD\tLast wins\r\n"
      "aabbcd\tLast line wins\tiot");
  std::vector<std::size_t> bad_lines;
  for (const auto& p : parsed.problems) bad_lines.push_back(p.line);
  EXPECT_EQ(bad_lines, (std::vector<std::size_t>{10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(parsed.table.size(), 7u);

  VendorTables t;
  t.set_user_table(std::make_shared<const UserVendorTable>(std::move(parsed.table)));
  struct Case {
    const char* mac;
    const char* vendor;
    T type;
  };
  const Case cases[] = {
      {"24:6f:28:00:00:00", "My Plug", T::unknown},
      {"24:6f:28:1f:00:00", "Plug Seven", T::camera},
      {"24:6f:28:12:30:00", "Plug Nine", T::printer},
      {"b4:a9:fc:00:00:01", "Not Samsung", T::tv},
      {"00:11:32:00:00:01", "Synology NAS", T::unknown},
      {"00:11:33:00:00:01", "Something", T::unknown},
      {"aa:bb:cd:00:00:01", "Last line wins", T::iot},
      {"80:7d:3a:00:00:01", "Espressif", T::iot},  // not in the file: the registry
  };
  for (const auto& c : cases) {
    auto hit = t.lookup(c.mac);
    ASSERT_TRUE(hit) << c.mac;
    EXPECT_EQ(hit->vendor, c.vendor) << c.mac;
    EXPECT_EQ(hit->type, c.type) << c.mac;
  }
  EXPECT_EQ(t.lookup("24:6f:28:00:00:00")->source, VendorSource::user_file);
}

TEST(VendorFile, MakerOfAUserLineGivesTheType) {
  auto parsed = parse_vendor_file("AABBCC\tHikvision\nAABBCD\tHikvision\tunknown\n");
  ASSERT_TRUE(parsed.problems.empty());
  VendorTables t;
  t.set_user_table(std::make_shared<const UserVendorTable>(std::move(parsed.table)));
  EXPECT_EQ(t.lookup("aa:bb:cc:00:00:00")->type, T::camera);
  // "unknown" said outright is the user's word.
  EXPECT_EQ(t.lookup("aa:bb:cd:00:00:00")->type, T::unknown);
}

TEST(VendorFile, UnreadableFileIsAnError) {
  EXPECT_FALSE(load_vendor_file("/nonexistent/tarvo-vendors.tsv"));
  EXPECT_FALSE(load_vendor_file("."));
}

// Registry hits go through the later steps in their usual order.
TEST(FingerprintRules, RegistryHitsRefinedByLaterSteps) {
  struct Case {
    const char* what;
    HostFacts in;
    std::optional<std::string> vendor;
    T type;
    int confidence;
  };
  constexpr auto none = std::nullopt;
  const Case cases[] = {
      {"camera maker, no other fact", {none, "44:47:cc:00:00:01", {}, none, none}, "Hikvision", T::camera, 30},
      {"camera maker keeps its type over a printer port", {none, "44:47:cc:00:00:01", {9100}, none, none},
       "Hikvision", T::camera, 30},
      {"maker of many kinds typed by the host name", {"galaxy-s21", "d0:d0:03:00:00:01", {}, none, none},
       "Samsung", T::phone, 60},
      {"maker of many kinds typed by a port", {none, "d0:d0:03:00:00:01", {8008}, none, none}, "Samsung", T::tv,
       45},
      {"Apple outside the fixed list: typed by the ports, then the Apple step",
       {none, "60:8b:0e:00:00:01", {22, 548}, none, none}, "Apple", T::computer, 45},
      {"Apple outside the fixed list, nothing else", {none, "60:8b:0e:00:00:01", {}, none, none}, "Apple",
       T::phone, 30},
      {"the HTTP reply overrides the maker's type", {none, "24:6f:28:00:00:01", {80}, "server: nginx", none},
       "Espressif", T::computer, 55},
      {"private address: the banner's vendor is taken", {none, "da:a1:19:00:00:01", {80}, "roku", none}, "Roku",
       T::tv, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fp = fingerprint_from(c.in, all_tables());
    EXPECT_EQ(fp.vendor, c.vendor);
    EXPECT_EQ(fp.device_type, c.type);
    EXPECT_EQ(fp.confidence, c.confidence);
  }
}
