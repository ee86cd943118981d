// Builds DNS messages byte by byte for the mDNS reader tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dns_test {

struct Msg {
  std::vector<std::uint8_t> b;

  Msg& u8(std::uint8_t v) { b.push_back(v); return *this; }
  Msg& u16(std::uint16_t v) { b.push_back(v >> 8); b.push_back(v & 0xFF); return *this; }
  Msg& u32(std::uint32_t v) { u16(v >> 16); return u16(v & 0xFFFF); }
  Msg& header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
    return u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
  }
  // Labels of a dotted name, without the final zero byte.
  Msg& labels(std::string_view dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string_view::npos) dot = dotted.size();
      u8(static_cast<std::uint8_t>(dot - start));
      b.insert(b.end(), dotted.begin() + start, dotted.begin() + dot);
      start = dot + 1;
    }
    return *this;
  }
  Msg& name(std::string_view dotted) { return labels(dotted).u8(0); }
  Msg& pointer(std::uint16_t offset) { return u16(0xC000 | offset); }
  // Owner (already written), then type, class, TTL and the rdata length.
  Msg& rr_fixed(std::uint16_t type, std::uint16_t rdlen) { return u16(type).u16(0x0001).u32(120).u16(rdlen); }
  Msg& bytes(std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v); return *this; }
  size_t size() const { return b.size(); }
  // Patches a 16-bit value written earlier (an rdata length, say).
  void set16(size_t at, std::uint16_t v) { b[at] = v >> 8; b[at + 1] = v & 0xFF; }
};

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nib(hex[i]) * 16 + nib(hex[i + 1])));
  return out;
}

}  // namespace dns_test
