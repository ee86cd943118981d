// The IEEE registries (MA-L, MA-M, MA-S and the old IAB blocks), compiled in at
// build time: sorted prefix tables over one pool of the registered names.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvo::fingerprint {

namespace registry_data {
// A prefix as the number its hex digits spell (24 or 28 bits, or 36), and the
// offset of its NUL-terminated name in name_pool.
struct Row24 {
  std::uint32_t prefix;
  std::uint32_t name;
};
struct Row36 {
  std::uint64_t prefix;
  std::uint32_t name;
};
extern const char name_pool[];
extern const std::span<const Row24> ma_l;  // 6 hex digits
extern const std::span<const Row24> ma_m;  // 7 hex digits
extern const std::span<const Row36> ma_s;  // 9 hex digits
extern const std::span<const Row36> iab;   // 9 hex digits
}  // namespace registry_data

enum class RegistryBlock { ma_l, ma_m, ma_s, iab };

struct RegistryEntry {
  RegistryBlock block;
  std::uint64_t prefix;
  std::string_view name;  // as registered
};

// The hex digits at the start of a MAC text with ':' and '-' removed, as a
// number, and how many there were (at most 12). Stops at the first other character.
struct MacDigits {
  std::uint64_t value = 0;
  unsigned count = 0;
  // The first `n` digits as a number (n <= count).
  std::uint64_t leading(unsigned n) const { return value >> (4 * (count - n)); }
};
MacDigits mac_digits(std::string_view mac);
// 0 to 15 for a hex digit of either case, -1 for anything else.
int hex_digit_value(char c);

// Locally administered (randomised, virtual) addresses have no registered maker.
bool locally_administered(const MacDigits& mac);

// Longest registered prefix first: MA-S, the IAB blocks, MA-M, then MA-L. A
// locally administered address, or fewer than six hex digits, finds nothing.
std::optional<RegistryEntry> registry_lookup(const MacDigits& mac);

// Every row of every table, for checks over the whole registry.
std::size_t registry_size();
RegistryEntry registry_entry(std::size_t i);

}  // namespace tarvo::fingerprint
