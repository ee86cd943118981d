// The JSON reader behind every request body and stored document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_record.hpp"

namespace {
struct Probe {
  std::uint32_t n;
  std::string s;
  std::vector<std::uint16_t> ports;
  std::optional<bool> b;
};
Probe read_json(const tarvo::core::Json& j, Probe*) {
  tarvo::core::ObjectReader r(j);
  return Probe{r.req<std::uint32_t>("n"), r.opt<std::string>("s", ""), r.opt<std::vector<std::uint16_t>>("ports", {}),
               r.req<std::optional<bool>>("b")};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = tarvo::core::parse_record<Probe>(text);
  if (auto j = tarvo::core::parse_json(text)) (void)tarvo::core::dump_json(*j);
  return r ? 0 : 0;
}
