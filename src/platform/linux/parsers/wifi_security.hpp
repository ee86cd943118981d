// The protection of the joined Wi-Fi network from NetworkManager's terse list.
#pragma once
#include <optional>
#include <string_view>

#include "platform/wifi_security.hpp"

namespace tarvo::platform {

// The output of `nmcli -t -f ACTIVE,SECURITY,WPA-FLAGS,RSN-FLAGS device wifi list
// ifname <if> --rescan no`: the active network's protection. The flags say the
// ciphers the access point offers; the station takes AES whenever it is offered,
// so TKIP counts only when it is all there is. Nothing when no network is active
// or the line does not tell.
std::optional<WifiSecurity> parse_nmcli_security(std::string_view text);

}  // namespace tarvo::platform
