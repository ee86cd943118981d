// How the Wi-Fi network this machine is joined to protects its traffic, as the
// platform reports it (NetworkManager on Linux, the Native Wi-Fi API on Windows).
#pragma once
#include <optional>
#include <string>

namespace tarvo::platform {

enum class WifiProtection {
  open,      // no encryption at all
  wep,       // WEP, static or with 802.1X
  wpa_tkip,  // WPA or WPA2 whose traffic cipher is TKIP alone
  strong,    // WPA2 or WPA3 with AES (CCMP, GCMP), or Enhanced Open (OWE)
};

struct WifiSecurity {
  WifiProtection protection = WifiProtection::strong;
  // What was found, in words for the user: "no encryption", "WEP", "WPA with TKIP".
  std::string found;
};

// Blocking (may run `nmcli` for at most a couple of seconds): call it from the
// blocking pool. Nothing when there is no joined Wi-Fi network or the platform
// cannot tell its protection.
std::optional<WifiSecurity> read_wifi_security();

}  // namespace tarvo::platform
