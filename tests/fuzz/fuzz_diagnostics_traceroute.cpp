// The traceroute hop reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "diagnostics/parsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line doubles as the destination, so substring and address matches get exercised.
  std::string decoded = tarvo::core::lossy_utf8(text);
  std::string_view dest = std::string_view(decoded).substr(0, decoded.find('\n'));
  auto r = tarvo::diagnostics::parse_traceroute_output(decoded, dest);
  if (r.total_hops != r.hops.size()) __builtin_trap();
  for (const auto& h : r.hops)
    if (h.status != "ok" && h.status != "timeout") __builtin_trap();
  (void)tarvo::model::to_json(r).dump();
  return 0;
}
