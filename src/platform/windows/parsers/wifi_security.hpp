// The protection of the joined Wi-Fi network from the Native Wi-Fi API's
// security attributes of the current connection (WLAN_SECURITY_ATTRIBUTES).
// Plain numbers, so the rule is tested on every platform.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/wifi_security.hpp"

namespace tarvo::platform::windows_facts {

// DOT11_AUTH_ALGORITHM values, as Microsoft documents them.
enum Dot11Auth : std::uint32_t {
  auth_open = 1,
  auth_shared_key = 2,
  auth_wpa = 3,
  auth_wpa_psk = 4,
  auth_wpa_none = 5,
  auth_rsna = 6,
  auth_rsna_psk = 7,
  auth_wpa3_ent_192 = 8,
  auth_wpa3_sae = 9,
  auth_owe = 10,
  auth_wpa3_ent = 11,
};

// DOT11_CIPHER_ALGORITHM values, as Microsoft documents them.
enum Dot11Cipher : std::uint32_t {
  cipher_none = 0x00,
  cipher_wep40 = 0x01,
  cipher_tkip = 0x02,
  cipher_ccmp = 0x04,
  cipher_wep104 = 0x05,
  cipher_gcmp = 0x08,
  cipher_gcmp_256 = 0x09,
  cipher_ccmp_256 = 0x0a,
  cipher_wep = 0x101,
};

// `cipher` is the unicast cipher of the connection, which is what protects the
// machine's own traffic. Nothing for a combination the rule does not know.
std::optional<WifiSecurity> wlan_security(bool security_enabled, std::uint32_t auth, std::uint32_t cipher);

}  // namespace tarvo::platform::windows_facts
