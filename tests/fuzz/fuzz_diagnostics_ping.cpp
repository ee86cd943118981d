// The ping summary reader, on whatever a tool may print.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "diagnostics/parsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint32_t count = size > 0 ? data[0] : 4;
  auto r = tarvo::diagnostics::parse_ping_output(text, count);
  r.host = "h";
  // Output is decoded before parsing, so the record must encode from decoded text.
  auto decoded = tarvo::core::lossy_utf8(text);
  auto d = tarvo::diagnostics::parse_ping_output(decoded, count);
  if (d.success != (d.packets_received > 0)) __builtin_trap();
  (void)tarvo::model::to_json(d).dump();
  return 0;
}
