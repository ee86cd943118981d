#include "platform/linux/parsers/wifi_security.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"
#include "platform/linux/parsers/wifi_report.hpp"

namespace tarvo::platform {
namespace {

// nmcli parts the words of these fields with single spaces.
std::vector<std::string_view> words(std::string_view s) { return core::split_words(s, " "); }

bool has(const std::vector<std::string_view>& ws, std::string_view w) {
  for (auto x : ws)
    if (x == w) return true;
  return false;
}

// "(none)" and "--" are how nmcli writes an empty set.
bool empty_set(std::string_view s) { return s.empty() || s == "(none)" || s == "--"; }

std::optional<WifiSecurity> classify(std::string_view security, std::string_view wpa_flags,
                                     std::string_view rsn_flags) {
  const auto sec = words(security);
  const auto wpa = words(wpa_flags);
  const auto rsn = words(rsn_flags);
  if (has(sec, "WEP") || has(wpa, "pair_wep40") || has(wpa, "pair_wep104") || has(rsn, "pair_wep40") ||
      has(rsn, "pair_wep104"))
    return WifiSecurity{WifiProtection::wep, "WEP"};
  if (has(rsn, "pair_ccmp") || has(wpa, "pair_ccmp") || has(rsn, "sae") || has(rsn, "owe") || has(sec, "WPA3") ||
      has(sec, "OWE"))
    return WifiSecurity{WifiProtection::strong, "WPA2/WPA3"};
  if (has(rsn, "pair_tkip")) return WifiSecurity{WifiProtection::wpa_tkip, "WPA2 with TKIP only"};
  if (has(wpa, "pair_tkip")) return WifiSecurity{WifiProtection::wpa_tkip, "WPA with TKIP"};
  if (empty_set(security) && empty_set(wpa_flags) && empty_set(rsn_flags))
    return WifiSecurity{WifiProtection::open, "no encryption"};
  // WPA2 named without its ciphers: AES is what WPA2 requires.
  if (has(sec, "WPA2")) return WifiSecurity{WifiProtection::strong, "WPA2/WPA3"};
  return std::nullopt;
}

}  // namespace

std::optional<WifiSecurity> parse_nmcli_security(std::string_view text) {
  for (auto line : core::split_lines(text)) {
    auto f = nmcli_terse_fields(line);
    if (f.size() >= 4 && f[0] == "yes") return classify(f[1], f[2], f[3]);
  }
  return std::nullopt;
}

}  // namespace tarvo::platform
