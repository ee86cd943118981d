// Network facts on Windows: IP Helper for addresses, routes and resolvers, the
// Native Wi-Fi API for the joined network of a wireless adapter.
#include "platform/network_facts.hpp"

#include <windows.h>
#include <wlanapi.h>

#include <algorithm>

#include "platform/windows/ip_helper.hpp"
#include "platform/windows_facts.hpp"

namespace tarvo::platform {

namespace {

struct WlanHandle {
  HANDLE h = nullptr;
  ~WlanHandle() {
    if (h) WlanCloseHandle(h, nullptr);
  }
};

template <class T>
struct WlanMemory {
  T* p = nullptr;
  ~WlanMemory() {
    if (p) WlanFreeMemory(p);
  }
};

// SSID, BSSID and signal of the first connected wireless interface. Nothing is
// filled when the service is absent (no wireless adapter, or Wine).
void read_wifi(NetworkFacts& f) {
  WlanHandle wlan;
  DWORD version = 0;
  if (WlanOpenHandle(2, nullptr, &version, &wlan.h) != ERROR_SUCCESS) return;
  WlanMemory<WLAN_INTERFACE_INFO_LIST> list;
  if (WlanEnumInterfaces(wlan.h, nullptr, &list.p) != ERROR_SUCCESS || !list.p) return;
  for (DWORD i = 0; i < list.p->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = list.p->InterfaceInfo[i];
    if (info.isState != wlan_interface_state_connected) continue;
    WlanMemory<WLAN_CONNECTION_ATTRIBUTES> conn;
    DWORD size = 0;
    if (WlanQueryInterface(wlan.h, &info.InterfaceGuid, wlan_intf_opcode_current_connection, nullptr, &size,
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
