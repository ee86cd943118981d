// HTTP replies are whatever a host chooses to send: decode them and run the rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "fingerprint/banner.hpp"
#include "fingerprint/rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::fingerprint;
  static const VendorTables table;
  if (size > 2048) size = 2048;  // one read of the probe
  auto text = decode_http_banner(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tarvo::core::is_valid_utf8(text)) __builtin_trap();
  for (char c : text)
    if (c >= 'A' && c <= 'Z') __builtin_trap();
  HostFacts facts{std::nullopt, "f0:9f:c2:00:00:01", {80, 445}, text, std::nullopt};
  auto fp = fingerprint_from(facts, table);
  if (fp.confidence > 100) __builtin_trap();
  return 0;
}
