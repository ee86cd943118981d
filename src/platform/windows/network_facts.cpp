// Network facts on Windows: IP Helper for addresses, routes and resolvers, the
// Native Wi-Fi API for the joined network of the adapter that carries the traffic.
#include "platform/network_facts.hpp"

#include <windows.h>
#include <wlanapi.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/log.hpp"

#include "platform/wifi_security.hpp"
#include "platform/windows/ip_helper.hpp"
#include "platform/windows/parsers/facts.hpp"
#include "platform/windows/parsers/wifi_security.hpp"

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

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", as IP Helper names the adapter.
std::string guid_text(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Windows 11 answers access denied to the connection query until the user lets
// apps use the location; that is said once per run, not at every scan.
void warn_no_location_consent() {
  static std::once_flag once;
  std::call_once(once, [] {
    log::warn("", "Wi-Fi details unavailable: Windows denied access to the current connection (allow location "
                  "access for desktop apps in Settings > Privacy & security > Location)");
  });
}

// Finds the Native Wi-Fi API's interface that is `adapter` and reads its current
// connection. Returns false when the WLAN service is absent or does not list the
// adapter; otherwise calls `use` with the connection's attributes, or with nullptr
// when the interface is not connected or the query fails.
template <class F>
bool with_current_connection(const windows_facts::Adapter& adapter, F&& use) {
  const WlanApi* api = wlan_api();
  if (!api) return false;
  WlanHandle wlan{api};
  DWORD version = 0;
  if (api->open(2, nullptr, &version, &wlan.h) != ERROR_SUCCESS) return false;
  WlanMemory<WLAN_INTERFACE_INFO_LIST> list{api};
  if (api->enum_interfaces(wlan.h, nullptr, &list.p) != ERROR_SUCCESS || !list.p) return false;
  std::vector<windows_facts::WlanInterface> interfaces;
  for (DWORD i = 0; i < list.p->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = list.p->InterfaceInfo[i];
    interfaces.push_back({guid_text(info.InterfaceGuid), info.isState == wlan_interface_state_connected});
  }
  auto index = windows_facts::wlan_interface_of(adapter, interfaces);
  if (!index) return false;
  if (!interfaces[*index].connected) {
    use(nullptr);
    return true;
  }
  const GUID& guid = list.p->InterfaceInfo[*index].InterfaceGuid;
  WlanMemory<WLAN_CONNECTION_ATTRIBUTES> conn{api};
  DWORD size = 0;
  DWORD rc = api->query(wlan.h, &guid, wlan_intf_opcode_current_connection, nullptr, &size,
                        reinterpret_cast<void**>(&conn.p), nullptr);
  if (rc == ERROR_ACCESS_DENIED) warn_no_location_consent();
  bool ok = rc == ERROR_SUCCESS && conn.p && size >= sizeof(WLAN_CONNECTION_ATTRIBUTES);
  use(ok ? conn.p : nullptr);
  return true;
}

// Marks `adapter` as Wi-Fi when the Native Wi-Fi API lists it, and fills in the
// SSID, BSSID and signal of its current connection. Nothing is filled when the
// WLAN service is absent or the adapter is not connected.
void read_wifi(NetworkFacts& f, const windows_facts::Adapter& adapter) {
  bool listed = with_current_connection(adapter, [&](const WLAN_CONNECTION_ATTRIBUTES* conn) {
    if (!conn) return;
    const WLAN_ASSOCIATION_ATTRIBUTES& assoc = conn->wlanAssociationAttributes;
    const DOT11_SSID& ssid = assoc.dot11Ssid;
    ULONG len = std::min<ULONG>(ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH);
    f.ssid = windows_facts::ssid_text(std::string_view(reinterpret_cast<const char*>(ssid.ucSSID), len));
    f.bssid = windows_facts::mac_text({assoc.dot11Bssid, assoc.dot11Bssid + sizeof(assoc.dot11Bssid)});
    f.signal_strength = windows_facts::wlan_quality_to_dbm(assoc.wlanSignalQuality);
  });
  if (listed) f.is_wifi = true;
}

}  // namespace

NetworkFacts read_local_addresses() {
  NetworkFacts all = windows_facts::facts_from(windows::read_adapters(), windows::read_default_routes());
  NetworkFacts f;
  f.local_ip = std::move(all.local_ip);
  f.subnet_mask = std::move(all.subnet_mask);
  f.gateway_ip = std::move(all.gateway_ip);
  return f;
}

NetworkFacts read_network_facts() {
  auto adapters = windows::read_adapters();
  auto routes = windows::read_default_routes();
  NetworkFacts f = windows_facts::facts_from(adapters, routes);
  if (const auto* adapter = windows_facts::chosen_adapter(adapters, routes)) read_wifi(f, *adapter);
  return f;
}

// The security attributes of the current connection of the adapter that carries
// the traffic: its authentication and unicast cipher.
std::optional<WifiSecurity> read_wifi_security() {
  auto adapters = windows::read_adapters();
  auto routes = windows::read_default_routes();
  const auto* adapter = windows_facts::chosen_adapter(adapters, routes);
  if (!adapter) return std::nullopt;
  std::optional<WifiSecurity> found;
  with_current_connection(*adapter, [&](const WLAN_CONNECTION_ATTRIBUTES* conn) {
    if (!conn) return;
    const WLAN_SECURITY_ATTRIBUTES& sec = conn->wlanSecurityAttributes;
    found = windows_facts::wlan_security(sec.bSecurityEnabled != FALSE, static_cast<std::uint32_t>(sec.dot11AuthAlgorithm),
                                         static_cast<std::uint32_t>(sec.dot11CipherAlgorithm));
  });
  return found;
}

}  // namespace tarvo::platform
