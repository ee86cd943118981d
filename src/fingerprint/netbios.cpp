#include "fingerprint/netbios.hpp"

#include "core/text.hpp"

namespace tarvo::fingerprint {
namespace {

constexpr std::array<std::uint8_t, 50> make_request() {
  std::array<std::uint8_t, 50> r{};
  r[0] = 0x80;  // transaction id 0x8000
  r[5] = 0x01;  // one question; flags and the other counts stay zero
  r[12] = 0x20;  // encoded name length 32
  r[13] = 'C';  // "*" padded with NULs, first-level encoded: "CK" then "AA" x 15
  r[14] = 'K';
  for (int i = 15; i < 45; ++i) r[i] = 'A';
  r[45] = 0x00;  // end of name
  r[47] = 0x21;  // type NBSTAT
  r[49] = 0x01;  // class IN
  return r;
}
constexpr auto request = make_request();

// Fixed reply layout: header (12) + echoed name (34) + type, class, TTL, length
// (10) puts the name count at 56 and the first 15-character name right after.
constexpr std::size_t count_at = 56, name_at = 57, name_len = 15, min_reply = 76;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const std::array<std::uint8_t, 50>& netbios_status_request() { return request; }

bool answers_status_request(std::span<const std::uint8_t> d) {
  return d.size() >= 3 && d[0] == request[0] && d[1] == request[1] && (d[2] & 0x80) != 0;
}

std::optional<std::string> parse_netbios_reply(std::span<const std::uint8_t> reply) {
  if (reply.size() < min_reply || reply[count_at] == 0) return std::nullopt;
  std::string_view raw(reinterpret_cast<const char*>(reply.data() + name_at), name_len);
  auto name = core::lossy_utf8(raw);
  while (!name.empty() && is_space(name.back())) name.pop_back();
  if (name.empty() || name.front() == '\0') return std::nullopt;
  return name;
}

}  // namespace tarvo::fingerprint
