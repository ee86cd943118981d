// Compact JSON written straight into a string, byte for byte what dump_json gives
// for the same values: for large lists this skips building a document first.
#pragma once
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// Appends the quoted, escaped text; false (and nothing useful appended) when the
// text is not valid UTF-8, where dump_json would fail.
bool append_json_string(std::string& out, std::string_view s);

template <std::integral T>
void append_json_number(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

inline void append_json_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

inline bool append_json_nullable(std::string& out, const std::optional<std::string>& v) {
  if (!v) {
    out += "null";
    return true;
  }
  return append_json_string(out, *v);
}

// Reads a list of 16-bit unsigned numbers written compactly ("[22,80,443]", "[]"), the
// form the service itself stores, without building a document. Nothing for any other
// text, which the caller then reads with the general parser: the two never disagree.
std::optional<std::vector<std::uint16_t>> read_compact_u16_list(std::string_view s);

}  // namespace tarvo::core
