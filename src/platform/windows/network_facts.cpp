// Network facts on Windows: IP Helper for addresses, routes and resolvers, the
// Native Wi-Fi API for the joined network of a wireless adapter.
#include "platform/network_facts.hpp"

#include <windows.h>
#include <wlanapi.h>

#include <algorithm>
#include <optional>
#include <type_traits>

#include "platform/windows/ip_helper.hpp"
#include "platform/windows/parsers/facts.hpp"

namespace tarvo::platform {

namespace {

// wlanapi.dll is missing on Windows installations without the WLAN service
// (servers, some VMs), so it is opened at run time and its absence means no Wi-Fi.
struct WlanApi {
  decltype(&WlanOpenHandle) open = nullptr;
  decltype(&WlanCloseHandle) close = nullptr;
  decltype(&WlanEnumInterfaces) enum_interfaces = nullptr;
  decltype(&WlanQueryInterface) query = nullptr;
  decltype(&WlanFreeMemory) free = nullptr;
};

const WlanApi* wlan_api() {
  static const std::optional<WlanApi> api = []() -> std::optional<WlanApi> {
    HMODULE m = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return std::nullopt;
    WlanApi a;
    auto get = [m](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      return fn != nullptr;
    };
    if (!get(a.open, "WlanOpenHandle") || !get(a.close, "WlanCloseHandle") ||
        !get(a.enum_interfaces, "WlanEnumInterfaces") || !get(a.query, "WlanQueryInterface") ||
        !get(a.free, "WlanFreeMemory"))
      return std::nullopt;
    return a;
  }();
  return api ? &*api : nullptr;
}

struct WlanHandle {
  const WlanApi* api;
  HANDLE h = nullptr;
  ~WlanHandle() {
    if (h) api->close(h, nullptr);
  }
};

template <class T>
struct WlanMemory {
  const WlanApi* api;
  T* p = nullptr;
  ~WlanMemory() {
    if (p) api->free(p);
  }
};

// SSID, BSSID and signal of the first connected wireless interface. Nothing is
// filled when the service is absent (no wireless adapter, or Wine).
void read_wifi(NetworkFacts& f) {
  const WlanApi* api = wlan_api();
  if (!api) return;
  WlanHandle wlan{api};
  DWORD version = 0;
  if (api->open(2, nullptr, &version, &wlan.h) != ERROR_SUCCESS) return;
  WlanMemory<WLAN_INTERFACE_INFO_LIST> list{api};
  if (api->enum_interfaces(wlan.h, nullptr, &list.p) != ERROR_SUCCESS || !list.p) return;
  for (DWORD i = 0; i < list.p->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = list.p->InterfaceInfo[i];
    if (info.isState != wlan_interface_state_connected) continue;
    WlanMemory<WLAN_CONNECTION_ATTRIBUTES> conn{api};
    DWORD size = 0;
    if (api->query(wlan.h, &info.InterfaceGuid, wlan_intf_opcode_current_connection, nullptr, &size,
                           reinterpret_cast<void**>(&conn.p), nullptr) != ERROR_SUCCESS ||
        !conn.p || size < sizeof(WLAN_CONNECTION_ATTRIBUTES))
      continue;
    const WLAN_ASSOCIATION_ATTRIBUTES& assoc = conn.p->wlanAssociationAttributes;
    const DOT11_SSID& ssid = assoc.dot11Ssid;
    ULONG len = std::min<ULONG>(ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH);
    if (len > 0) f.ssid = std::string(reinterpret_cast<const char*>(ssid.ucSSID), len);
    f.bssid = windows_facts::mac_text({assoc.dot11Bssid, assoc.dot11Bssid + sizeof(assoc.dot11Bssid)});
    f.signal_dbm = windows_facts::wlan_quality_to_dbm(assoc.wlanSignalQuality);
    return;
  }
}

}  // namespace

NetworkFacts read_network_facts() {
  NetworkFacts f = windows_facts::facts_from(windows::read_adapters(), windows::read_default_routes());
  if (f.is_wifi) read_wifi(f);
  return f;
}

}  // namespace tarvo::platform
