// The nslookup answer filter, for address and other record types, and the
// reading of its output in any display language.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/parsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* types[] = {"A", "AAAA", "MX", "a"};
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto lines = tarvo::diagnostics::parse_nslookup_output(text, types[data[0] % 4]);
  for (const auto& l : lines)
    if (l.empty() || l.front() == ';') __builtin_trap();
  // The reading of any language: what it takes as an answer is an address.
  auto r = tarvo::diagnostics::read_nslookup(text);
  for (const auto& a : r.addresses)
    if (a.empty() || a.find_first_of(" \t\r\n") != std::string::npos) __builtin_trap();
  if (r.failure && r.failure->find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
