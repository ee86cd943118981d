// NetBIOS node-status replies come from any host on the network.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/text.hpp"
#include "fingerprint/netbios.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) size = 512;  // one datagram into the probe's buffer
  auto name = tarvo::fingerprint::parse_netbios_reply(std::span<const std::uint8_t>(data, size));
  if (name && (name->empty() || !tarvo::core::is_valid_utf8(*name) || name->size() > 45)) __builtin_trap();
  return 0;
}
