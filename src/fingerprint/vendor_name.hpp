// Makers under the names people use: "Espressif Inc." is Espressif,
// "Hangzhou Hikvision Digital Technology Co.,Ltd." is Hikvision.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::fingerprint {

// No display name is longer (in bytes); longer ones are cut at a word.
inline constexpr std::size_t kMaxVendorNameLength = 32;

struct VendorAlias {
  std::string_view starts;  // lower-case words the registered name begins with
  std::string_view name;
};
// The makers homes hold most whose registered name the rule would not shorten well.
std::span<const VendorAlias> vendor_aliases();

// The short name of a registered maker: an alias, else the name without its
// corporate forms, trailing generic words, leading city or province, and
// punctuation, in its own casing (all-capital words above three letters
// capitalised). Never empty for a name with a letter or digit in it.
std::string display_vendor_name(std::string_view registered);

}  // namespace tarvo::fingerprint
