#include "fingerprint/vendor_registry.hpp"

#include <algorithm>

namespace tarvo::fingerprint {
namespace {

using namespace registry_data;

template <class Row>
std::optional<std::string_view> find_in(std::span<const Row> rows, std::uint64_t prefix) {
  auto it = std::lower_bound(rows.begin(), rows.end(), prefix,
                             [](const Row& r, std::uint64_t p) { return r.prefix < p; });
  if (it == rows.end() || it->prefix != prefix) return std::nullopt;
  return std::string_view(name_pool + it->name);
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

MacDigits mac_digits(std::string_view mac) {
  MacDigits d;
  for (char c : mac) {
    if (c == ':' || c == '-') continue;
    int v = hex_digit_value(c);
    if (v < 0 || d.count == 12) break;
    d.value = d.value << 4 | static_cast<std::uint64_t>(v);
    ++d.count;
  }
  return d;
}

bool locally_administered(const MacDigits& mac) { return mac.count >= 2 && (mac.leading(2) & 0x02) != 0; }

std::optional<RegistryEntry> registry_lookup(const MacDigits& mac) {
  if (mac.count < 6 || locally_administered(mac)) return std::nullopt;
  if (mac.count >= 9) {
    auto p = mac.leading(9);
    if (auto n = find_in(ma_s, p)) return RegistryEntry{RegistryBlock::ma_s, p, *n};
    if (auto n = find_in(iab, p)) return RegistryEntry{RegistryBlock::iab, p, *n};
  }
  if (mac.count >= 7) {
    auto p = mac.leading(7);
    if (auto n = find_in(ma_m, p)) return RegistryEntry{RegistryBlock::ma_m, p, *n};
  }
  auto p = mac.leading(6);
  if (auto n = find_in(ma_l, p)) return RegistryEntry{RegistryBlock::ma_l, p, *n};
  return std::nullopt;
}

std::size_t registry_size() { return ma_l.size() + ma_m.size() + ma_s.size() + iab.size(); }

RegistryEntry registry_entry(std::size_t i) {
  auto name = [](std::uint32_t off) { return std::string_view(name_pool + off); };
  if (i < ma_l.size()) return {RegistryBlock::ma_l, ma_l[i].prefix, name(ma_l[i].name)};
  i -= ma_l.size();
  if (i < ma_m.size()) return {RegistryBlock::ma_m, ma_m[i].prefix, name(ma_m[i].name)};
  i -= ma_m.size();
  if (i < ma_s.size()) return {RegistryBlock::ma_s, ma_s[i].prefix, name(ma_s[i].name)};
  i -= ma_s.size();
  return {RegistryBlock::iab, iab[i].prefix, name(iab[i].name)};
}

}  // namespace tarvo::fingerprint
