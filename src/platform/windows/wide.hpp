// UTF-8 <-> UTF-16 for the wide Windows calls, and the system's text for an error code.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace tarvo::platform::windows {

// Nothing for text that is not valid UTF-8.
inline std::optional<std::wstring> widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Text in a Windows code page as UTF-8: console tools such as netsh write in the
// OEM code page (CP_OEMCP: 437, 850, 866, ...), not in UTF-8. Every byte of a
// single-byte code page is a character. An unknown code page reads as UTF-8, lossy.
inline std::string from_code_page(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return core::lossy_utf8(bytes);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return narrow(w);
}

// The message Windows has for `code` (from `module` when given, e.g. winhttp.dll's).
inline std::string error_text(DWORD code, HMODULE module = nullptr) {
  wchar_t* msg = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text;
  if (n && msg) text = narrow(std::wstring_view(msg, n));
  if (msg) LocalFree(msg);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace tarvo::platform::windows
