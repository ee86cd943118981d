#include "fingerprint/oui_table.hpp"

namespace tarvo::fingerprint {
namespace {

// F09FC2 appears under HP and under Ubiquiti; the later row wins.
constexpr OuiGroup groups[] = {
    {"Apple", "apple",
     "001A79 3C22FB D0E140 F0F4E9 A8667F 2C36F8 F4F951 1CB72C 34363B AC87A3 785DC8 60F81D 50EAD6 68AE20 7073CB "
     "B8F6B1 B4F0AB 70480F BC9FEF 88E87F D8D1CB F02475 24A2E1 A860B6 FC2535 48D705 003EE1 A88808 8866A5 0CC413"},
    {"Samsung", "phone",
     "B4A9FC F025B7 CC3A61 8C7712 D0176A FC8F90 78D6F0 DC668D E4B021 84B153 18227E A0CBFD 00E3B2 A06F98 64B4AC "
     "C87E75 BC1485 D8E56D"},
    {"Google", "iot", "F0F0A4 A47733 94EB2C F4F5D8 7C2EBD 20DF5F 3C5AB4 78D97D F8A9A0 54FA3E 64BC0C 9CA2F4"},
    {"Amazon", "iot", "F0D2F1 B47C9C 00FC8B 4C1746 FC65DE 84D6D0 38F73D 687D6B 0C47C9 A002DC 8C8E76 6854FD"},
    {"Roku", "tv", "B83E59 B0A737 DC3A5E AC3A7A D05442 C83A6B"},
    {"LG", "tv", "BC8CCD C0EEFB 78F882 40B0FA 58A2B5 B82086"},
    {"Sony", "tv", "000424 001315 001D0D 782F00 B4527E F03F95"},
    {"HP", "printer", "9C8E99 001B78 0010E3 94B40F 80CE62 F09FC2"},
    {"Canon", "printer", "001E8F 00A076 888436 84BA3B 1C996F"},
    {"Epson", "printer", "00266B 00269E 882A5E 6CF049"},
    {"Cisco", "router", "C8D719 001C0F 0022BD 0025B4 002CC8 0055DA"},
    {"Netgear", "router", "E4F4C6 A42B8C B07FB9 9C3DCF 6CB0CE 44A56E"},
    {"TP-Link", "router", "F81A67 E8DE27 508917 B0BE76 3460F9 60E327"},
    {"ASUS", "router", "1C872C 2C56DC 38D547 485D36 606D3C AC22D7"},
    {"Linksys", "router", "001217 001310 001EE5 002326 6416F0 C09F42"},
    {"Microsoft", "computer", "00155D 0050F2 002248 28187D 3C4790 60457E"},
    {"Intel", "computer", "001517 001CC0 002219 00270E 246E96 34029B"},
    {"Sonos", "iot", "000E58 5CAAFD B8E937 78283B 949452 347E5C"},
    {"Philips", "iot", "001788 ECB5FA"},
    {"Ring", "camera", "6447E0 340201"},
    {"Nest", "iot", "64167F 18B430"},
    {"Wyze", "camera", "D03FFD 2CAA8E"},
    {"Ubiquiti", "router", "802AA8 B4FBE4 DC9FDB F09FC2 24A43C"},
};

}  // namespace

std::span<const OuiGroup> oui_groups() { return groups; }

OuiTable build_oui_table() {
  OuiTable table;
  for (const auto& g : groups) {
    std::string_view rest = g.ouis;
    while (!rest.empty()) {
      auto sp = rest.find(' ');
      auto oui = rest.substr(0, sp);
      if (!oui.empty()) table.insert_or_assign(std::string(oui), OuiEntry{std::string(g.vendor), std::string(g.category)});
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    }
  }
  return table;
}

}  // namespace tarvo::fingerprint
