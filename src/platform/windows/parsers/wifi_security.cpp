#include "platform/windows/parsers/wifi_security.hpp"

namespace tarvo::platform::windows_facts {

std::optional<WifiSecurity> wlan_security(bool security_enabled, std::uint32_t auth, std::uint32_t cipher) {
  const bool wpa1 = auth == auth_wpa || auth == auth_wpa_psk || auth == auth_wpa_none;
  switch (cipher) {
    case cipher_wep40:
    case cipher_wep104:
    case cipher_wep:
      return WifiSecurity{WifiProtection::wep, "WEP"};
    case cipher_tkip:
      return WifiSecurity{WifiProtection::wpa_tkip, wpa1 ? "WPA with TKIP" : "WPA2 with TKIP only"};
    case cipher_ccmp:
    case cipher_gcmp:
    case cipher_gcmp_256:
    case cipher_ccmp_256:
      return WifiSecurity{WifiProtection::strong, "WPA2/WPA3"};
    case cipher_none:
      if (auth == auth_shared_key) return WifiSecurity{WifiProtection::wep, "WEP"};
      if (auth == auth_open && !security_enabled) return WifiSecurity{WifiProtection::open, "no encryption"};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace tarvo::platform::windows_facts
