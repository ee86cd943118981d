// The vendor table: MAC prefix (six upper-case hex digits) -> maker and category.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvo::fingerprint {

struct OuiEntry {
  std::string vendor;
  std::string category;  // "apple", "phone", "tv", "printer", "router", "computer", "iot", "camera"
};
using OuiTable = std::unordered_map<std::string, OuiEntry>;

// One row of the source table: a maker, its category word and its prefixes,
// separated by spaces.
struct OuiGroup {
  std::string_view vendor;
  std::string_view category;
  std::string_view ouis;
};
std::span<const OuiGroup> oui_groups();

// Inserts every group in order; a prefix listed twice keeps the later maker.
OuiTable build_oui_table();

}  // namespace tarvo::fingerprint
