// Data protection on Windows: DPAPI with the current user's key, never showing UI.
#include "platform/data_protection.hpp"

#include <windows.h>
#include <dpapi.h>

#include <string>

#include "platform/base64.hpp"
#include "platform/windows/wide.hpp"

namespace tarvo::platform {

namespace {

struct LocalBlob {
  DATA_BLOB blob{0, nullptr};
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

DATA_BLOB view(std::string_view s) {
  return {static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

std::string last_error_text(const char* what) { return std::string(what) + ": " + windows::error_text(GetLastError()); }

}  // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

std::expected<std::string, std::string> protect_secret(std::string_view plain) {
  if (plain.size() > 0x7FFFFFFF) return std::unexpected("the secret is too long to protect");
  DATA_BLOB in = view(plain);
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return std::unexpected(last_error_text("cannot protect the secret"));
  std::string sealed(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
  return std::string(kProtectedPrefix) + base64_encode(sealed);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  auto sealed = base64_decode(stored.substr(kProtectedPrefix.size()));
  if (!sealed || sealed->empty()) return std::nullopt;
  DATA_BLOB in = view(*sealed);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace tarvo::platform
