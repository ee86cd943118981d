// A stand-in for the Native Wi-Fi API (wlanapi.dll) for the end-to-end suite
// under Wine, which has no WLAN service behind its own. Installed into the test
// prefix's system directory with a native override; the service opens it as it
// opens the real one.
//
// It answers from the control file named by %TARVO_FAKE_WLAN%, read afresh at
// every interface listing, one interface per line:
//   ADAPTER STATE [SSID_HEX BSSID QUALITY [AUTH CIPHER]]
// ADAPTER is an adapter's friendly name (Wine names them after the Linux
// interfaces), whose GUID the line then has, or a GUID in braces. STATE is
// "connected", "disconnected", or "denied" (connected, but the connection query
// answers access denied, as Windows 11 does without location consent). SSID_HEX
// is the SSID's octets in hex ("-" for an empty one). AUTH and CIPHER are the
// connection's DOT11_AUTH_ALGORITHM and DOT11_CIPHER_ALGORITHM numbers (security
// counts as enabled with any cipher); without them both are 0. An empty file is a machine
// without Wi-Fi adapters; no variable or no file, a WLAN service that is not running.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <wlanapi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Interface {
  GUID guid{};
  std::string state;
  std::string ssid;
  unsigned char bssid[6] = {};
  unsigned long quality = 0;
  unsigned long auth = 0;
  unsigned long cipher = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> hex_bytes(const std::string& hex) {
  if (hex == "-") return std::string();
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
std::optional<GUID> parse_guid(const std::string& s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
  std::string hex;
  for (size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] != '-') hex += s[i];
  auto b = hex_bytes(hex);
  if (!b || b->size() != 16) return std::nullopt;
  auto u = [&](int i) { return static_cast<unsigned char>((*b)[i]); };
  GUID g;
  g.Data1 = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
  g.Data2 = static_cast<unsigned short>((u(4) << 8) | u(5));
  g.Data3 = static_cast<unsigned short>((u(6) << 8) | u(7));
  for (int i = 0; i < 8; ++i) g.Data4[i] = u(8 + i);
  return g;
}

std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The GUID of the adapter with this friendly name.
std::optional<GUID> adapter_guid(const std::string& name) {
  ULONG size = 16384;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return std::nullopt;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next)
    if (a->FriendlyName && narrow(a->FriendlyName) == name) return parse_guid(a->AdapterName);
  return std::nullopt;
}

std::optional<std::string> control_path() {
  const char* p = std::getenv("TARVO_FAKE_WLAN");
  if (!p || !*p) return std::nullopt;
  return std::string(p);
}

// Nothing when the "service" is not running.
std::optional<std::vector<Interface>> read_control() {
  auto path = control_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<Interface> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string adapter, state, ssid_hex, bssid;
    unsigned long quality = 0;
    if (!(words >> adapter >> state)) continue;
    Interface i;
    auto g = adapter.front() == '{' ? parse_guid(adapter) : adapter_guid(adapter);
    if (!g) continue;
    i.guid = *g;
    i.state = state;
    if (words >> ssid_hex >> bssid >> quality) {
      i.ssid = hex_bytes(ssid_hex).value_or("");
      auto mac = hex_bytes([&] {
        std::string h;
        for (char c : bssid)
          if (c != ':') h += c;
        return h;
      }());
      if (mac && mac->size() == 6) std::memcpy(i.bssid, mac->data(), 6);
      i.quality = quality;
      unsigned long auth = 0, cipher = 0;
      if (words >> auth >> cipher) {
        i.auth = auth;
        i.cipher = cipher;
      }
    }
    out.push_back(i);
  }
  return out;
}

const HANDLE kClient = reinterpret_cast<HANDLE>(0x7a11);

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI WlanOpenHandle(DWORD, PVOID, PDWORD version, PHANDLE client) {
  if (!client || !version) return ERROR_INVALID_PARAMETER;
  if (!read_control()) return ERROR_SERVICE_NOT_ACTIVE;
  *version = 2;
  *client = kClient;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanCloseHandle(HANDLE client, PVOID) {
  return client == kClient ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

__declspec(dllexport) VOID WINAPI WlanFreeMemory(PVOID p) { std::free(p); }

__declspec(dllexport) DWORD WINAPI WlanEnumInterfaces(HANDLE client, PVOID, PWLAN_INTERFACE_INFO_LIST* list) {
  if (client != kClient || !list) return ERROR_INVALID_PARAMETER;
  auto ifs = read_control();
  if (!ifs) return ERROR_SERVICE_NOT_ACTIVE;
  size_t size = sizeof(WLAN_INTERFACE_INFO_LIST) + ifs->size() * sizeof(WLAN_INTERFACE_INFO);
  auto* l = static_cast<WLAN_INTERFACE_INFO_LIST*>(std::calloc(1, size));
  if (!l) return ERROR_NOT_ENOUGH_MEMORY;
  l->dwNumberOfItems = static_cast<DWORD>(ifs->size());
  for (size_t k = 0; k < ifs->size(); ++k) {
    const Interface& i = (*ifs)[k];
    l->InterfaceInfo[k].InterfaceGuid = i.guid;
    wcscpy(l->InterfaceInfo[k].strInterfaceDescription, L"Fake Wireless Adapter");
    l->InterfaceInfo[k].isState =
        i.state == "disconnected" ? wlan_interface_state_disconnected : wlan_interface_state_connected;
  }
  *list = l;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanQueryInterface(HANDLE client, const GUID* guid, WLAN_INTF_OPCODE op, PVOID,
                                                      PDWORD size, PVOID* data, PWLAN_OPCODE_VALUE_TYPE type) {
  if (client != kClient || !guid || !size || !data) return ERROR_INVALID_PARAMETER;
  if (op != wlan_intf_opcode_current_connection) return ERROR_NOT_SUPPORTED;
  auto ifs = read_control();
  if (!ifs) return ERROR_SERVICE_NOT_ACTIVE;
  for (const Interface& i : *ifs) {
    if (!IsEqualGUID(i.guid, *guid)) continue;
    if (i.state == "denied") return ERROR_ACCESS_DENIED;
    if (i.state != "connected") return ERROR_INVALID_STATE;
    auto* c = static_cast<WLAN_CONNECTION_ATTRIBUTES*>(std::calloc(1, sizeof(WLAN_CONNECTION_ATTRIBUTES)));
    if (!c) return ERROR_NOT_ENOUGH_MEMORY;
    c->isState = wlan_interface_state_connected;
    auto& a = c->wlanAssociationAttributes;
    a.dot11Ssid.uSSIDLength = static_cast<ULONG>(std::min<size_t>(i.ssid.size(), DOT11_SSID_MAX_LENGTH));
    std::memcpy(a.dot11Ssid.ucSSID, i.ssid.data(), a.dot11Ssid.uSSIDLength);
    std::memcpy(a.dot11Bssid, i.bssid, 6);
    a.wlanSignalQuality = i.quality;
    c->wlanSecurityAttributes.bSecurityEnabled = i.cipher != 0;
    c->wlanSecurityAttributes.dot11AuthAlgorithm = static_cast<DOT11_AUTH_ALGORITHM>(i.auth);
    c->wlanSecurityAttributes.dot11CipherAlgorithm = static_cast<DOT11_CIPHER_ALGORITHM>(i.cipher);
    *size = sizeof(WLAN_CONNECTION_ATTRIBUTES);
    *data = c;
    if (type) *type = wlan_opcode_value_type_query_only;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_FOUND;
}

}  // extern "C"
