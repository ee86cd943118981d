#include "fingerprint/vendor_name.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace tarvo::fingerprint {
namespace {

constexpr VendorAlias aliases[] = {
    {"apple", "Apple"},
    {"avm audiovisuelles", "AVM"},
    {"avm gmbh", "AVM"},
    {"hon hai precision", "Foxconn"},
    {"hewlett packard enterprise", "HPE"},
    {"hewlett packard", "HP"},
    {"hewlett-packard", "HP"},
    {"hp inc", "HP"},
    {"tp-link", "TP-Link"},
    {"tp link", "TP-Link"},
    {"asustek", "ASUS"},
    {"zte", "ZTE"},
    {"guangdong oppo", "OPPO"},
    {"oppo", "OPPO"},
    {"vivo mobile", "vivo"},
    {"huawei", "Huawei"},
    {"honor device", "Honor"},
    {"beijing xiaomi", "Xiaomi"},
    {"xiaomi", "Xiaomi"},
    {"raspberry pi", "Raspberry Pi"},
    {"lg electronics", "LG"},
    {"lg innotek", "LG Innotek"},
    {"motorola mobility", "Motorola"},
    {"motorola solutions", "Motorola Solutions"},
    {"oneplus", "OnePlus"},
    {"nest labs", "Nest"},
    {"google", "Google"},
    {"amazon", "Amazon"},
    {"wyze labs", "Wyze"},
    {"arlo", "Arlo"},
    {"axis communications", "Axis"},
    {"ring llc", "Ring"},
    {"brother industries", "Brother"},
    {"seiko epson", "Epson"},
    {"kyocera", "Kyocera"},
    {"lexmark", "Lexmark"},
    {"xerox", "Xerox"},
    {"ricoh", "Ricoh"},
    {"canon", "Canon"},
    {"signify", "Signify"},
    {"philips lighting", "Signify"},
    {"ecobee", "ecobee"},
    {"irobot", "iRobot"},
    {"belkin", "Belkin"},
    {"tuya", "Tuya"},
    {"allterco", "Shelly"},
    {"shelly", "Shelly"},
    {"roku", "Roku"},
    {"vizio", "Vizio"},
    {"tcl", "TCL"},
    {"hisense", "Hisense"},
    {"qingdao hisense", "Hisense"},
    {"ubiquiti", "Ubiquiti"},
    {"netgear", "Netgear"},
    {"sagemcom", "Sagemcom"},
    {"zyxel", "Zyxel"},
    {"arris", "Arris"},
    {"mikrotik", "MikroTik"},
    {"mikrotikls", "MikroTik"},
    {"routerboard", "MikroTik"},
    {"d-link", "D-Link"},
    {"eero", "eero"},
    {"synology", "Synology"},
    {"qnap", "QNAP"},
    {"intel", "Intel"},
    {"dell", "Dell"},
    {"microsoft", "Microsoft"},
    {"samsung", "Samsung"},
    {"sony", "Sony"},
    {"cisco-linksys", "Linksys"},
    {"china mobile", "China Mobile"},
    {"the linksys group", "Linksys"},
    {"linksys", "Linksys"},
    {"cisco", "Cisco"},
    {"realme", "Realme"},
    {"ruckus", "Ruckus"},
    {"technicolor", "Technicolor"},
    {"cambium", "Cambium"},
    {"juniper networks", "Juniper"},
    {"konica minolta", "Konica Minolta"},
    {"espressif", "Espressif"},
    {"sonos", "Sonos"},
    {"murata", "Murata"},
    {"texas instruments", "Texas Instruments"},
    {"micro-star", "MSI"},
    {"super micro", "Supermicro"},
    {"giga-byte", "Gigabyte"},
    {"nintendo", "Nintendo"},
    {"liteon", "Lite-On"},
    {"lite-on", "Lite-On"},
    {"azurewave", "AzureWave"},
    {"lifi labs", "LIFX"},
    {"lifx", "LIFX"},
};

// Corporate forms and generic words dropped from the end of a name.
constexpr std::string_view trailing_words[] = {
    "inc", "incorporated", "incorporation", "ltd", "ltda", "limited", "co", "corp", "corporation", "corporate", "company", "llc",
    "lp", "gmbh", "mbh", "ag", "kg", "sa", "sas", "sau", "sarl", "srl", "spa", "bv", "nv", "oy", "oyj", "ab",
    "as", "a/s", "aps", "asa", "pty", "plc", "pte", "pvt", "kk", "kft", "sro", "se", "cv", "de", "&", "and",
    "the", "technology", "technologies", "tech", "electronics", "electronic", "digital", "industrial",
    "industries", "industry", "international", "intl", "group", "holdings", "holding", "manufacturing", "mfg",
    "communication", "communications", "mobile", "telecom", "telecommunication", "telecommunications",
    "science", "sci", "trading", "products", "systems", "solutions", "device", "broadband", "enterprise",
    "enterprises", "development", "dev", "intelligent", "smart", "information", "info", "network", "equipment",
    "integrated", "electrical", "innovation", "precision", "hi-tech", "hitech", "software", "ek",
};

// Cities and provinces a registered name may begin with.
constexpr std::string_view leading_places[] = {
    "hangzhou", "shenzhen", "guangdong", "guangzhou", "beijing", "shanghai", "zhejiang", "xiamen", "qingdao",
    "dongguan", "suzhou", "wuhan", "chengdu", "nanjing", "fujian", "jiangsu", "tianjin", "ningbo", "foshan",
    "zhuhai", "huizhou", "sichuan", "hefei", "changsha", "shandong", "zhongshan", "jiangxi", "anhui", "hunan",
    "hubei", "chongqing", "kunshan", "wuxi", "fuzhou", "jinan", "shaanxi", "henan", "hebei", "liaoning",
    "dalian", "shenyang", "changzhou", "taizhou", "wenzhou", "yantai", "zhengzhou", "quanzhou", "jiaxing",
};

bool is_word_char_separator(char c) { return c == ' ' || c == ',' || c == ';'; }

// Full-width punctuation some registered names carry, as ASCII.
std::string ascii_punctuation(std::string_view s) {
  struct Sub {
    std::string_view from;
    char to;
  };
  static constexpr Sub subs[] = {{"\xEF\xBC\x8C", ','}, {"\xEF\xBC\x88", '('}, {"\xEF\xBC\x89", ')'},
                                 {"\xE2\x80\x99", '\''}, {"\xEF\xBC\x8E", '.'}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& sub : subs)
      if (s.substr(i, sub.from.size()) == sub.from) {
        out.push_back(sub.to);
        i += sub.from.size();
        done = true;
        break;
      }
    if (!done) out.push_back(s[i++]);
  }
  return out;
}

std::string comparable(std::string_view word) {
  std::string w = core::to_lower_ascii(word);
  std::erase(w, '.');
  return w;
}

bool in(std::string_view word, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : s) {
    if (is_word_char_separator(c)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

bool has_alnum(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c >= 0x80; });
}

// Punctuation a word may not begin or end with.
std::string trim_punctuation(std::string w) {
  auto edge = [](char c) { return c == '.' || c == '\'' || c == '"' || c == '-' || c == '/' || c == ':'; };
  while (!w.empty() && edge(w.back()) && w.back() != '.') w.pop_back();
  while (!w.empty() && edge(w.front())) w.erase(w.begin());
  // A trailing dot is an abbreviation's ("Ind.", "Mfg."): dropped too.
  while (!w.empty() && w.back() == '.') w.pop_back();
  return w;
}

// "HUAWEI" -> "Huawei", "DEUTA-WERKE" -> "Deuta-Werke"; "IGT", "AVM" stay.
std::string capitalise(const std::string& w) {
  std::size_t letters = std::count_if(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); });
  if (letters <= 3) return w;
  std::string out = w;
  bool start = true;
  for (auto& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
      start = false;
    } else {
      start = !(u >= 0x80) && !std::isdigit(u);
    }
  }
  return out;
}

// Cut at a word within the bound; a single longer word is cut on a character boundary.
std::string bounded(std::string s) {
  if (s.size() <= kMaxVendorNameLength) return s;
  auto cut = s.rfind(' ', kMaxVendorNameLength);
  if (cut != std::string::npos && cut > 0) {
    s.resize(cut);
  } else {
    std::size_t n = kMaxVendorNameLength;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '-' || s.back() == '&')) s.pop_back();
  return s;
}

std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) {
    if (!s.empty()) s.push_back(' ');
    s += words[i];
  }
  return s;
}

std::string shortened(std::string_view registered) {
  std::string s = ascii_punctuation(registered);
  // What follows "(" or ", a " qualifies the maker: "LG Electronics (Mobile Communications)",
  // "Aruba, a Hewlett Packard Enterprise Company".
  if (auto p = s.find('('); p != std::string::npos && p > 0) s.resize(p);
  if (auto p = core::to_lower_ascii(s).find(", a "); p != std::string::npos && p > 0) s.resize(p);

  std::vector<std::string> words;
  for (auto& w : words_of(s)) {
    auto t = trim_punctuation(std::move(w));
    if (!t.empty()) words.push_back(std::move(t));
  }
  std::size_t from = 0, to = words.size();
  while (to - from > 1 && in(comparable(words[to - 1]), trailing_words)) --to;
  while (to - from > 1 && in(comparable(words[from]), leading_places)) ++from;
  while (to - from > 1 && in(comparable(words[to - 1]), trailing_words)) --to;
  if (from == to) return {};

  // Casing is the maker's own unless the whole name is in capitals.
  bool all_caps = true;
  for (std::size_t i = from; i < to; ++i)
    for (unsigned char c : words[i])
      if (std::islower(c)) all_caps = false;
  if (all_caps)
    for (std::size_t i = from; i < to; ++i) words[i] = capitalise(words[i]);
  return joined(words, from, to);
}

}  // namespace

std::span<const VendorAlias> vendor_aliases() { return aliases; }

std::string display_vendor_name(std::string_view registered) {
  std::string plain = core::to_lower_ascii(ascii_punctuation(registered));
  for (const auto& a : aliases) {
    if (!plain.starts_with(a.starts)) continue;
    // Whole words only: "zte" is not "ztec", "dell" is not "dell'orto".
    if (plain.size() > a.starts.size()) {
      char next = plain[a.starts.size()];
      if (next != ' ' && next != ',' && next != '.' && next != '(') continue;
    }
    return std::string(a.name);
  }
  std::string s = shortened(registered);
  if (!has_alnum(s)) {
    // Nothing but forms and generic words ("Technology Co., Ltd."): the name as registered.
    s.clear();
    for (auto& w : words_of(ascii_punctuation(registered))) {
      if (!s.empty()) s.push_back(' ');
      s += w;
    }
  }
  return bounded(std::move(s));
}

}  // namespace tarvo::fingerprint
